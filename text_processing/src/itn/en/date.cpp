#include "itn/en/date.hpp"

#include <array>
#include <utility>

#include "itn/en/cardinal.hpp"
#include "itn/en/ordinal.hpp"
#include "text.hpp"

namespace text_processing::itn::en::date {

namespace {

using cardinal::words_to_i64;

constexpr std::array<std::string_view, 12> kMonths{
    "january", "february", "march",     "april",   "may",      "june",
    "july",    "august",   "september", "october", "november", "december"};

constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kQuarters{{
    {"first quarter of ", "Q1"}, {"second quarter of ", "Q2"},
    {"third quarter of ", "Q3"}, {"fourth quarter of ", "Q4"},
}};

constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kEras{{
    {" b c", "BC"}, {" bc", "BC"}, {" a d", "AD"}, {" ad", "AD"},
}};

constexpr std::array<std::pair<std::string_view, int>, 8> kDecades{{
    {"twenties", 20}, {"thirties", 30}, {"forties", 40}, {"fifties", 50}, {"sixties", 60},
    {"seventies", 70}, {"eighties", 80}, {"nineties", 90},
}};

constexpr std::array<std::pair<std::string_view, int>, 12> kDecadePrefixes{{
    {"ten", 10}, {"eleven", 11}, {"twelve", 12}, {"thirteen", 13}, {"fourteen", 14},
    {"fifteen", 15}, {"sixteen", 16}, {"seventeen", 17}, {"eighteen", 18}, {"nineteen", 19},
    {"twenty", 20}, {"twenty one", 21},
}};

constexpr std::array<std::pair<std::string_view, int>, 10> kCenturies{{
    {"eleven", 1100}, {"twelve", 1200}, {"thirteen", 1300}, {"fourteen", 1400},
    {"fifteen", 1500}, {"sixteen", 1600}, {"seventeen", 1700}, {"eighteen", 1800},
    {"nineteen", 1900}, {"twenty", 2000},
}};

constexpr std::array<std::string_view, 10> kTeens{"ten",     "eleven",  "twelve",    "thirteen",
                                                  "fourteen", "fifteen", "sixteen",  "seventeen",
                                                  "eighteen", "nineteen"};
constexpr std::array<std::string_view, 8> kTensWords{"twenty", "thirty",  "forty",  "fifty",
                                                     "sixty",  "seventy", "eighty", "ninety"};

template <typename Table>
std::optional<int> lookup(const Table& table, std::string_view key) {
  for (const auto& [k, v] : table)
    if (k == key) return v;
  return std::nullopt;
}

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& list, std::string_view w) {
  for (auto x : list)
    if (x == w) return true;
  return false;
}

bool eleven_to_nineteen(std::string_view w) { return w != "ten" && one_of(kTeens, w); }

std::optional<std::int64_t> plus(std::int64_t base, std::optional<std::int64_t> v) {
  if (!v) return std::nullopt;
  std::int64_t r;
  if (__builtin_add_overflow(base, *v, &r)) return std::nullopt;
  return r;
}

// The ASCII digits of an ordinal result ("21st" -> "21").
std::string ordinal_digits(const std::string& written) {
  std::string digits;
  for (char c : written)
    if (text::is_ascii_digit(c)) digits += c;
  return digits;
}

std::optional<std::string> quarter(std::string_view s) {
  for (const auto& [prefix, label] : kQuarters) {
    if (!s.starts_with(prefix)) continue;
    auto year = parse_year_number(s.substr(prefix.size()));
    if (!year) return std::nullopt;
    return std::string(label) + " " + std::to_string(*year);
  }
  return std::nullopt;
}

// The pair reading of an era year ("nineteen eighty four" -> 1984) is taken only when the first
// word names a century and the rest is a two-digit part; "forty four b c" stays 44.
std::optional<std::int64_t> era_year(std::string_view number_words) {
  auto words = text::split_white_space(number_words);
  if (words.size() >= 2) {
    auto century = lookup(kCenturies, words[0]);
    auto rest = words_to_i64(text::join(words, 1));
    if (century && rest && *rest >= 0 && *rest <= 99 && (words[0] != "twenty" || *rest >= 10))
      return *century + *rest;
  }
  return words_to_i64(number_words);
}

std::optional<std::string> era(std::string_view s) {
  for (const auto& [suffix, written] : kEras) {
    if (!s.ends_with(suffix) || s.size() <= suffix.size()) continue;
    auto year = era_year(s.substr(0, s.size() - suffix.size()));
    if (!year) return std::nullopt;
    return std::to_string(*year) + std::string(written);
  }
  return std::nullopt;
}

std::optional<std::string> decade(std::string_view s) {
  for (const auto& [word, value] : kDecades) {
    if (!s.ends_with(word)) continue;
    std::string_view prefix = text::trim(s.substr(0, s.size() - word.size()));
    if (prefix.empty()) return std::to_string(value) + "s";
    if (auto century = lookup(kDecadePrefixes, prefix))
      return std::to_string(*century) + std::to_string(value) + "s";
    return std::nullopt;
  }
  return std::nullopt;
}

// The month as the span writes it: the first typed word that lower-cases to it.
std::string typed_month(std::string_view typed, std::string_view month) {
  for (auto w : text::split_white_space(typed))
    if (text::to_lower(w) == month) return std::string(w);
  return std::string(month);
}

std::optional<std::string> day_of_month(std::string_view s, std::string_view typed) {
  if (!s.starts_with("the ")) return std::nullopt;
  std::string_view rest = s.substr(4);
  std::size_t at = rest.find(" of ");
  if (at == std::string_view::npos) return std::nullopt;
  auto ordinal = ordinal::parse(rest.substr(0, at));
  if (!ordinal) return std::nullopt;
  auto b = text::split_white_space(rest.substr(at + 4));
  if (b.empty()) return std::nullopt;
  auto month = find_month(b[0]);
  if (!month) return std::nullopt;
  std::string out = typed_month(typed, *month) + " " + ordinal_digits(*ordinal);
  if (b.size() == 1) return out;
  auto year = parse_year_number(text::join(b, 1));
  if (!year) return std::nullopt;
  return out + " " + std::to_string(*year);
}

std::optional<std::string> month_and_year(const std::vector<std::string_view>& words,
                                          const std::vector<std::string_view>& typed_words) {
  if (words.size() < 2 || !find_month(words[0])) return std::nullopt;
  auto year = parse_year_number(text::join(words, 1));
  if (!year) return std::nullopt;
  return std::string(typed_words[0]) + " " + std::to_string(*year);
}

std::optional<std::string> month_and_day(const std::vector<std::string_view>& words,
                                         const std::vector<std::string_view>& typed_words) {
  if (words.size() < 2 || !find_month(words[0])) return std::nullopt;
  std::string month(typed_words[0]);
  for (std::size_t k = 1; k <= 3 && words.size() >= k + 1; ++k) {
    auto ordinal = ordinal::parse(text::join(words, 1, k + 1));
    if (!ordinal) continue;
    std::string out = month + " " + ordinal_digits(*ordinal);
    if (words.size() == k + 1) return out;
    if (auto year = parse_year_number(text::join(words, k + 1))) return out + " " + std::to_string(*year);
  }
  auto day = words_to_i64(words[1]);
  if (!day || *day < 1 || *day > 31) return std::nullopt;
  std::string out = month + " " + std::to_string(*day);
  if (words.size() == 2) return out;
  auto year = parse_year_number(text::join(words, 2));
  if (!year) return std::nullopt;
  return out + " " + std::to_string(*year);
}

bool qualifies_as_bare_year(std::string_view s, const std::vector<std::string_view>& words) {
  if (s.size() > 11 && (s.starts_with("two thousand") || s.starts_with("one thousand"))) return true;
  // "twenty twelve", "twenty twenty": this century's years as they are spoken.
  if (words.size() == 2 && words[0] == "twenty" && (one_of(kTeens, words[1]) || one_of(kTensWords, words[1])))
    return true;
  if (words.size() == 2 && eleven_to_nineteen(words[0]) &&
      (one_of(kTeens, words[1]) || one_of(kTensWords, words[1])))
    return true;
  if (words.size() >= 3 && (eleven_to_nineteen(words[0]) || words[0] == "twenty")) return true;
  return false;
}

}  // namespace

bool might_name(std::string_view first, std::string_view second) {
  // A day, or a month before its day or year.
  if (first == "the" || one_of(kMonths, first)) return ordinal::could_open_an_ordinal(second);
  const bool quarter = first == "first" || first == "second" || first == "third" || first == "fourth";
  return quarter && second == "quarter";
}

bool might_open(std::string_view first, std::string_view second) {
  if (first == "one" || first == "two") return second.starts_with("thousand");
  return first == "twenty" || one_of(kTeens, first) || might_name(first, second);
}

bool might_close(std::string_view last) {
  if (last == "c" || last == "bc" || last == "d" || last == "ad") return true;
  for (const auto& row : kDecades)
    if (last.ends_with(row.first)) return true;
  return false;
}

std::optional<std::string> find_month(std::string_view lower_word) {
  for (auto m : kMonths)
    if (m == lower_word) return std::string(m);
  return std::nullopt;
}

std::optional<std::int64_t> parse_year_number(std::string_view lower) {
  auto words = text::split_white_space(lower);
  if (words.empty()) return std::nullopt;
  if (lower.size() >= 12 && lower.starts_with("two thousand")) {
    std::string_view rest = text::trim(lower.substr(12));
    while (rest.starts_with("and ")) rest = text::trim(rest.substr(4));
    if (rest.empty()) return 2000;
    return plus(2000, words_to_i64(rest));
  }
  if (lower.starts_with("one thousand")) {
    std::string_view rest = text::trim(lower.substr(12));
    if (rest.empty()) return 1000;
    return plus(1000, words_to_i64(rest));
  }
  if (words.size() >= 2) {
    if (auto century = lookup(kCenturies, words[0])) {
      std::string r = text::join(words, 1);
      std::string_view rv = r;
      if (rv.starts_with("oh ")) return plus(*century, words_to_i64(rv.substr(3)));
      if (rv.starts_with("o ")) return plus(*century, words_to_i64(rv.substr(2)));
      auto v = words_to_i64(rv);
      if (v && *v < 100) return plus(*century, v);
    }
  }
  auto v = words_to_i64(lower);
  if (v && *v >= 100 && *v <= 9999) return v;
  return std::nullopt;
}

std::optional<std::string> parse(std::string_view span) {
  std::string_view typed = text::trim(span);
  std::string lower = text::to_lower(typed);
  std::string_view s = lower;
  if (s.empty()) return std::nullopt;
  if (auto r = quarter(s)) return r;
  if (auto r = era(s)) return r;
  if (auto r = decade(s)) return r;
  if (auto r = day_of_month(s, typed)) return r;
  auto words = text::split_white_space(s);
  auto typed_words = text::split_white_space(typed);
  if (typed_words.size() == words.size()) {
    if (auto r = month_and_year(words, typed_words)) return r;
    if (auto r = month_and_day(words, typed_words)) return r;
  }
  if (qualifies_as_bare_year(s, words))
    if (auto year = parse_year_number(s)) return std::to_string(*year);
  return std::nullopt;
}

}  // namespace text_processing::itn::en::date
