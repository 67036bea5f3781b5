#include "tn/en/date.hpp"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "tavro/Trim.hpp"
#include "text.hpp"
#include "tn/en/mod.hpp"

namespace text_processing::tn::en::date {

namespace {

constexpr std::array<std::string_view, 12> kMonths = {"january",   "february", "march",    "april",
                                                      "may",       "june",     "july",     "august",
                                                      "september", "october",  "november", "december"};

constexpr std::array<std::pair<std::string_view, std::string_view>, 24> kMonthForms = {{
    {"jan", "january"},     {"feb", "february"},      {"mar", "march"},
    {"apr", "april"},       {"may", "may"},           {"jun", "june"},
    {"jul", "july"},        {"aug", "august"},        {"sep", "september"},
    {"oct", "october"},     {"nov", "november"},      {"dec", "december"},
    {"june", "june"},       {"july", "july"},         {"sept", "september"},
    {"january", "january"}, {"february", "february"}, {"march", "march"},
    {"april", "april"},     {"august", "august"},     {"september", "september"},
    {"october", "october"}, {"november", "november"}, {"december", "december"},
}};

constexpr std::size_t kLongestMonthForm = [] {
  std::size_t n = 0;
  for (const auto& entry : kMonthForms) n = std::max(n, entry.first.size());
  return n;
}();

constexpr std::array<std::string_view, 31> kDayOrdinals = {
    "first",         "second",       "third",         "fourth",       "fifth",        "sixth",          "seventh",
    "eighth",        "ninth",        "tenth",         "eleventh",     "twelfth",      "thirteenth",     "fourteenth",
    "fifteenth",     "sixteenth",    "seventeenth",   "eighteenth",   "nineteenth",   "twentieth",      "twenty first",
    "twenty second", "twenty third", "twenty fourth", "twenty fifth", "twenty sixth", "twenty seventh", "twenty eighth",
    "twenty ninth",  "thirtieth",    "thirty first"};

constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kDecades = {{
    {"ten", "tens"},
    {"twenty", "twenties"},
    {"thirty", "thirties"},
    {"forty", "forties"},
    {"fifty", "fifties"},
    {"sixty", "sixties"},
    {"seventy", "seventies"},
    {"eighty", "eighties"},
    {"ninety", "nineties"},
    {"hundred", "hundreds"},
    {"thousand", "thousands"},
}};

std::string words(std::uint32_t n) { return number_to_words(n); }

// An optional "+" and digits, as an unsigned 32-bit value.
std::optional<std::uint32_t> decimal_reading(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  return parse_u32(s);
}

std::optional<std::string> decade(std::string_view written) {
  // A decade ends with its "s", glued or apart ("1990s", "1990 s").
  if (!written.ends_with('s')) return std::nullopt;
  std::string joined;
  if (written.size() >= 2 && written.ends_with(" s")) {
    joined = std::string(written.substr(0, written.size() - 2)) + "s";
  } else {
    joined = std::string(written);
  }
  if (joined.size() <= 1 || joined.back() != 's') return std::nullopt;
  std::string_view digits = std::string_view(joined).substr(0, joined.size() - 1);
  if (digits.starts_with('\'')) digits.remove_prefix(1);
  if (!all_digits(digits)) return std::nullopt;
  if (digits.size() == 4) {
    auto value = parse_u32(digits);
    if (!value || *value < 1000 || *value % 10 != 0) return std::nullopt;
    const std::string year = verbalize_year(*value);
    auto ws = text::split_white_space(year);
    auto plural = pluralize_decade_word(ws.back());
    if (!plural) return std::nullopt;
    std::string out = text::join(ws, 0, ws.size() - 1);
    if (!out.empty()) out += ' ';
    return out + *plural;
  }
  if (digits.size() == 2) {
    auto value = parse_u32(digits);
    if (!value || *value % 10 != 0) return std::nullopt;
    return pluralize_decade_word(words(*value));
  }
  return std::nullopt;
}

std::optional<std::string> parse_numeric_date(std::string_view written) {
  // The three marks counted in one pass; the first of them written twice separates the fields.
  std::size_t slashes = 0, dashes = 0, points = 0;
  for (char c : written) {
    slashes += c == '/';
    dashes += c == '-';
    points += c == '.';
  }
  const char sep = slashes == 2 ? '/' : dashes == 2 ? '-' : points == 2 ? '.' : 0;
  if (sep == 0) return std::nullopt;
  std::size_t i1 = written.find(sep), i2 = written.find(sep, i1 + 1);
  std::string_view first = text::trim(written.substr(0, i1));
  std::string_view second = text::trim(written.substr(i1 + 1, i2 - i1 - 1));
  std::string_view third = text::trim(written.substr(i2 + 1));

  if (auto month = parse_month(first)) {
    auto day = parse_day(second);
    auto year = parse_year_field(third);
    if (!day || !year) return std::nullopt;
    return *month + " " + std::string(ordinal_word(*day)) + " " + *year;
  }
  if (first.size() == 4) {
    auto year = decimal_reading(first);
    auto month = decimal_reading(second);
    auto day = parse_day(third);
    if (!year || !month || *month < 1 || *month > 12 || !day) return std::nullopt;
    return std::string(kMonths[*month - 1]) + " " + std::string(ordinal_word(*day)) + " " + verbalize_year(*year);
  }
  auto year = parse_year_field(third);
  auto first_number = decimal_reading(first);
  auto second_number = decimal_reading(second);
  if (!year || !first_number || !second_number) return std::nullopt;
  if (*first_number >= 13 && *second_number >= 1) {
    if (*first_number > 31 || *second_number > 12) return std::nullopt;
    return "the " + std::string(ordinal_word(*first_number)) + " of " + std::string(kMonths[*second_number - 1]) + " " +
           *year;
  }
  if (*first_number < 1 || *first_number > 12 || *second_number < 1 || *second_number > 31) return std::nullopt;
  return std::string(kMonths[*first_number - 1]) + " " + std::string(ordinal_word(*second_number)) + " " + *year;
}

std::optional<std::string> quarter(std::string_view s) {
  std::size_t q = 0;
  while (q < s.size() && s[q] != 'Q' && s[q] != 'q') ++q;
  if (q == s.size()) return std::nullopt;
  auto n = decimal_reading(text::trim(s.substr(0, q)));
  if (!n || *n < 1 || *n > 4) return std::nullopt;
  std::string_view year = text::trim(s.substr(q + 1));
  if ((year.size() != 2 && year.size() != 4) || !all_digits(year)) return std::nullopt;
  return "the " + std::string(ordinal_word(*n)) + " quarter of " + verbalize_year(*parse_u32(year));
}

std::optional<std::string> era(std::string_view s) {
  std::size_t space = s.rfind(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const std::string_view written = text::trim(s.substr(space + 1));
  // "AD" and "BC" end with a "D" or a "C", perhaps dotted.
  if (written.empty() || std::string_view("DdCc.").find(written.back()) == std::string_view::npos) return std::nullopt;
  std::string marker = remove_char(upper_ascii(written), '.');
  if (marker != "AD" && marker != "BC") return std::nullopt;
  auto year = parse_u32(text::trim(s.substr(0, space)));
  if (!year) return std::nullopt;
  return verbalize_year(*year) + " " + marker;
}

std::optional<std::string> bare_year(std::string_view s) {
  if (s.size() != 4 || !all_digits(s)) return std::nullopt;
  std::uint32_t y = *parse_u32(s);
  if (y < 1000 || y > 2099 || y % 100 == 0) return std::nullopt;
  return verbalize_year(y);
}

}  // namespace

std::string verbalize_year(std::uint32_t y) {
  if (y == 0) return "zero";
  if (y <= 99) return words(y);
  std::uint32_t r = y % 100;
  if (y <= 999) {
    std::uint32_t c = y / 100;
    if (r == 0) return words(c) + " hundred";
    if (r <= 9) return words(c) + " oh " + words(r);
    return words(c) + " " + words(r);
  }
  if (r != 0) {
    if (y >= 2000 && y <= 2099 && r <= 9) return "two thousand " + words(r);
    return words(y / 100) + (r <= 9 ? " oh " : " ") + words(r);
  }
  if (y % 1000 != 0) return words(y / 100) + " hundred";
  return words(y / 1000) + " thousand";
}

std::optional<std::string> parse_month(std::string_view text) {
  std::string_view t = text::trim(text);
  while (t.ends_with('.')) t.remove_suffix(1);
  if (t.size() > kLongestMonthForm) return std::nullopt;
  for (const auto& [form, name] : kMonthForms) {
    if (text::eq_ignore_ascii_case(t, form)) return std::string(name);
  }
  return std::nullopt;
}

std::optional<std::uint32_t> parse_day(std::string_view text) {
  std::string_view t = text::trim(text);
  for (std::string_view suffix : {"st", "nd", "rd", "th"}) t = text::strip_suffix_all(t, suffix);
  auto v = parse_u32(t);
  if (!v || *v < 1 || *v > 31) return std::nullopt;
  return v;
}

std::string_view ordinal_word(std::uint32_t n) {
  return n >= 1 && n <= kDayOrdinals.size() ? kDayOrdinals[n - 1] : std::string_view{};
}

std::optional<std::string_view> month_num_name(std::uint32_t n) {
  if (n < 1 || n > 12) return std::nullopt;
  return kMonths[n - 1];
}

std::optional<std::string> parse_year_field(std::string_view text) {
  for (char c : text) {
    if (!is_digit(c)) return std::nullopt;
  }
  if (text.size() == 2) return text[0] == '0' ? spell_digits(text) : words(*parse_u32(text));
  if (text.size() == 4) return verbalize_year(*parse_u32(text));
  return std::nullopt;
}

std::optional<std::string> pluralize_decade_word(std::string_view word) {
  for (const auto& [w, plural] : kDecades) {
    if (word == w) return std::string(plural);
  }
  return std::nullopt;
}

std::string with_year(std::string date, const std::optional<std::string>& year, bool comma) {
  if (!year) return date;
  return date + (comma ? ", " : " ") + *year;
}

namespace {

// The words of `text` apart at white space, commas and dashes, read in place: at most `out`'s
// size of them, and how many there are (one more than that where there are more).
template <std::size_t N>
std::size_t date_words(std::string_view text, std::array<std::string_view, N>& out) {
  std::size_t n = 0, i = 0;
  auto apart = [&](std::size_t at) -> std::size_t {
    const auto c = static_cast<unsigned char>(text[at]);
    if (c == ',' || c == '-' || c == ' ' || (c >= '\t' && c <= '\r')) return 1;
    return c < 0x80 ? 0 : tavro::spaceLengthAt(text, at);
  };
  while (i < text.size()) {
    if (const std::size_t gap = apart(i); gap != 0) {
      i += gap;
      continue;
    }
    const std::size_t start = i;
    while (i < text.size() && apart(i) == 0) ++i;
    if (n == N) return N + 1;
    out[n++] = text.substr(start, i - start);
  }
  return n;
}

}  // namespace

std::optional<std::string> parse_word_date(std::string_view text) {
  std::array<std::string_view, 3> tokens;
  const std::size_t count = date_words(text, tokens);
  if (count != 2 && count != 3) return std::nullopt;
  // The day, before or after its month, is digits.
  if (!is_digit(tokens[0][0]) && !is_digit(tokens[1][0])) return std::nullopt;
  std::optional<std::string> year;
  bool comma = false;
  if (count == 3) {
    std::string_view y = text::trim(tokens[2]);
    while (y.ends_with('.')) y.remove_suffix(1);
    if (y.size() != 4) return std::nullopt;
    auto v = parse_u32(y);
    if (!v) return std::nullopt;
    year = verbalize_year(*v);
    comma = text.find(',') != std::string_view::npos;
  }
  std::string date;
  if (auto month = parse_month(tokens[0])) {
    auto day = parse_day(tokens[1]);
    if (!day) return std::nullopt;
    date = *month + " " + std::string(ordinal_word(*day));
  } else {
    auto day = parse_day(tokens[0]);
    auto month2 = parse_month(tokens[1]);
    if (!day || !month2) return std::nullopt;
    date = "the " + std::string(ordinal_word(*day)) + " of " + *month2;
  }
  return with_year(std::move(date), year, comma);
}

std::optional<std::string> parse(std::string_view span) {
  std::string_view s = text::trim(span);
  if (auto out = decade(s)) return out;
  if (s.size() > 3 && s.starts_with("the ")) {
    auto rest = parse_word_date(s.substr(4));
    if (rest && rest->starts_with("the ")) return rest;
  }
  if (auto out = parse_word_date(s)) return out;
  if (auto out = parse_numeric_date(s)) return out;
  if (auto out = quarter(s)) return out;
  if (auto out = era(s)) return out;
  return bare_year(s);
}

std::optional<std::string> month_and_day(std::string_view span) {
  static constexpr std::array<std::uint32_t, 12> kDays = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const std::string_view s = text::trim(span);
  const std::size_t slash = s.find('/');
  if (slash == std::string_view::npos || slash > 2 || s.size() - slash - 1 > 2) return std::nullopt;
  const auto month = parse_u32(s.substr(0, slash));
  const auto day = parse_u32(s.substr(slash + 1));
  if (!month || !day || *month < 1 || *month > 12 || *day < 1 || *day > kDays[*month - 1]) return std::nullopt;
  return std::string(kMonths[*month - 1]) + " " + std::string(ordinal_word(*day));
}

}  // namespace text_processing::tn::en::date
