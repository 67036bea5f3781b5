#include "itn/en/cardinal.hpp"

#include <array>
#include <utility>

#include "text.hpp"

namespace text_processing::itn::en::cardinal {

namespace {

// Longer texts are no number anyway (past ~40 significant digits the value overflows).
constexpr std::size_t kMaxWords = 1024;

constexpr std::array<std::pair<std::string_view, int>, 20> kOnes{{
    {"zero", 0}, {"one", 1}, {"two", 2}, {"three", 3}, {"four", 4}, {"five", 5}, {"six", 6},
    {"seven", 7}, {"eight", 8}, {"nine", 9}, {"ten", 10}, {"eleven", 11}, {"twelve", 12},
    {"thirteen", 13}, {"fourteen", 14}, {"fifteen", 15}, {"sixteen", 16}, {"seventeen", 17},
    {"eighteen", 18}, {"nineteen", 19},
}};

constexpr std::array<std::pair<std::string_view, int>, 8> kTens{{
    {"twenty", 20}, {"thirty", 30}, {"forty", 40}, {"fifty", 50}, {"sixty", 60}, {"seventy", 70},
    {"eighty", 80}, {"ninety", 90},
}};

constexpr std::array<std::pair<std::string_view, int>, 10> kScales{{
    {"hundred", 2}, {"thousand", 3}, {"million", 6}, {"billion", 9}, {"trillion", 12},
    {"quadrillion", 15}, {"quintillion", 18}, {"sextillion", 21}, {"lakh", 5}, {"crore", 7},
}};

template <std::size_t N>
std::optional<int> lookup(const std::array<std::pair<std::string_view, int>, N>& table,
                          std::string_view word) {
  for (const auto& [w, v] : table)
    if (w == word) return v;
  return std::nullopt;
}

// "a" and "and" stay: the grammatical reading decides where they belong to a number.
std::vector<std::string_view> split_number_words(std::string_view lower) { return text::split_white_space(lower); }

std::optional<i128> digit_string_value(const std::vector<std::string_view>& words) {
  std::string digits;
  for (auto w : words) digits += *single_digit_char(w);
  return num::parse_digits(digits);
}

bool all_digit_words(const std::vector<std::string_view>& words) {
  for (auto w : words)
    if (!single_digit_char(w)) return false;
  return true;
}

std::optional<i128> words_to_number_split(const std::vector<std::string_view>& words) {
  if (words.empty() || words.size() > kMaxWords) return std::nullopt;
  if (words.size() == 1) return grammatical_words_to_number(words);
  if (all_digit_words(words)) return digit_string_value(words);
  return grammatical_words_to_number(words);
}

}  // namespace

std::optional<i128> ones_value(std::string_view word) { return lookup(kOnes, word); }
std::optional<i128> tens_value(std::string_view word) { return lookup(kTens, word); }
std::optional<i128> scale_value(std::string_view word) {
  auto e = lookup(kScales, word);
  if (!e) return std::nullopt;
  return num::pow10(*e);
}

bool could_end_a_number(std::string_view w) {
  return w == "o" || w == "oh" || lookup(kOnes, w) || lookup(kTens, w) || lookup(kScales, w);
}

bool could_open_a_number(std::string_view w) {
  return w == "a" || w == "o" || w == "oh" || lookup(kOnes, w) || lookup(kTens, w) || lookup(kScales, w);
}

bool could_open_a_cardinal(std::string_view w) { return w == "minus" || w == "negative" || could_open_a_number(w); }

bool could_be_in_a_number(std::string_view w) { return w == "and" || could_open_a_number(w); }

std::optional<char> single_digit_char(std::string_view word) {
  if (word == "o" || word == "oh" || word == "zero") return '0';
  static constexpr std::array<std::string_view, 9> kDigits{"one", "two", "three", "four", "five",
                                                           "six", "seven", "eight", "nine"};
  for (std::size_t i = 0; i < kDigits.size(); ++i)
    if (kDigits[i] == word) return static_cast<char>('1' + i);
  return std::nullopt;
}

namespace {

// Below one hundred ("seven", "fifteen", "forty", "forty two") from words[i]; i moves past it only
// when it reads.
std::optional<i128> below_hundred(const std::vector<std::string_view>& words, std::size_t& i) {
  if (i >= words.size()) return std::nullopt;
  if (auto t = tens_value(words[i])) {
    ++i;
    if (i < words.size()) {
      auto o = ones_value(words[i]);
      if (o && *o >= 1 && *o <= 9) {
        ++i;
        return *t + *o;
      }
    }
    return t;
  }
  auto o = ones_value(words[i]);
  if (!o || *o == 0) return std::nullopt;
  ++i;
  return o;
}

}  // namespace

// One English cardinal and nothing else: groups below a thousand, each but the last followed by a
// scale word smaller than the one before. Two numbers side by side ("four fifty", "twenty twenty",
// "six and eight") are not one. "a" stands for one only before "hundred" or a scale word, and
// "and" only follows "hundred" or a scale word ("one hundred and five").
std::optional<i128> grammatical_words_to_number(const std::vector<std::string_view>& words) {
  const std::size_t n = words.size();
  if (n == 0 || n > kMaxWords) return std::nullopt;
  if (n == 1 && words[0] == "zero") return 0;
  std::size_t i = 0;
  if (words[0] == "a") {
    if (n < 2 || (words[1] != "hundred" && !scale_value(words[1]))) return std::nullopt;
    i = 1;
  }
  const std::size_t start = i;
  i128 total = 0, last_scale = 0;
  while (true) {
    const bool first = last_scale == 0;
    const std::size_t group_start = i;
    std::optional<i128> group = below_hundred(words, i);
    if (i < n && words[i] == "hundred") {
      // "hundred" alone opens a number; a multiplier above nine only in the first group
      // ("nineteen hundred eighty four", "twenty five hundred").
      if (!group) {
        if (group_start != start) return std::nullopt;
        group = 1;
      } else if (*group > 9 && !first) {
        return std::nullopt;
      }
      *group *= 100;
      ++i;
      if (i < n && words[i] == "and") {
        ++i;
        auto rest = below_hundred(words, i);
        if (!rest) return std::nullopt;
        *group += *rest;
      } else if (auto rest = below_hundred(words, i)) {
        *group += *rest;
      }
    } else if (!group) {
      // A bare scale word opens a number: "thousand", "a million".
      if (group_start != start) return std::nullopt;
      group = 1;
    }
    if (i == n) return num::add(total, *group);
    auto scale = scale_value(words[i]);
    if (!scale || *scale < 1000 || (!first && *scale >= last_scale)) return std::nullopt;
    auto part = num::mul(*group, *scale);
    if (!part) return std::nullopt;
    auto sum = num::add(total, *part);
    if (!sum) return std::nullopt;
    total = *sum;
    last_scale = *scale;
    ++i;
    if (i < n && words[i] == "and") {
      ++i;
      if (i == n) return std::nullopt;
    }
    if (i == n) return total;
  }
}

std::optional<i128> words_to_number(std::string_view text) {
  std::string lower = text::to_lower(text);
  return words_to_number_split(split_number_words(lower));
}

std::optional<std::int64_t> words_to_i64(std::string_view text) {
  auto v = words_to_number(text);
  if (!v) return std::nullopt;
  return num::to_i64(*v);
}

std::optional<i128> words_to_number_aviation(std::string_view text) {
  std::string lower = text::to_lower(text);
  auto words = split_number_words(lower);
  if (words.empty() || words.size() > kMaxWords) return std::nullopt;
  if (words.size() >= 2 && all_digit_words(words)) return digit_string_value(words);
  for (auto w : words)
    if (scale_value(w)) return grammatical_words_to_number(words);
  std::string digits;
  std::size_t groups = 0;
  for (std::size_t i = 0; i < words.size();) {
    if (auto t = tens_value(words[i])) {
      i128 group = *t;
      if (i + 1 < words.size()) {
        auto o = ones_value(words[i + 1]);
        if (o && *o >= 1 && *o <= 9) {
          group += *o;
          ++i;
        }
      }
      ++i;
      digits += num::to_string(group);
    } else if (auto o = ones_value(words[i])) {
      digits += num::to_string(*o);
      ++i;
    } else {
      return grammatical_words_to_number(words);
    }
    ++groups;
  }
  if (groups >= 2) return num::parse_digits(digits);
  return grammatical_words_to_number(words);
}

std::optional<std::string> parse_with_reading(std::string_view span, Reading reading) {
  std::string_view trimmed = text::trim(span);
  std::string lower = text::to_lower(trimmed);
  if (lower == "zero") return std::string(trimmed);
  if (!text::has_white_space(trimmed) && text::is_upper_letter(text::first_code_point(trimmed)) &&
      lower == "twelve")
    return std::string(trimmed);
  std::string_view rest = lower;
  bool negative = false;
  if (rest.starts_with("minus ")) {
    rest.remove_prefix(6);
    negative = true;
  } else if (rest.starts_with("negative ")) {
    rest.remove_prefix(9);
    negative = true;
  }
  auto value = reading(rest);
  if (!value) return std::nullopt;
  std::string written = num::to_string(*value);
  return negative ? "-" + written : written;
}

}  // namespace text_processing::itn::en::cardinal
