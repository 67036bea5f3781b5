#include "tn/en/designation.hpp"

#include "tn/en/date.hpp"
#include "tn/en/mod.hpp"

namespace text_processing::tn::en::designation {

namespace {

bool digits_of_a_name(std::string_view s, std::size_t min, std::size_t max) {
  return s.size() >= min && s.size() <= max && all_digits(s) && s[0] != '0';
}

// A variant of a model in round hundreds: "800", "1000".
bool is_variant(std::string_view s) { return digits_of_a_name(s, 3, 4) && s.ends_with("00"); }

std::size_t leading_capitals(std::string_view s) {
  std::size_t n = 0;
  while (n < s.size() && is_upper(s[n])) ++n;
  return n;
}

}  // namespace

std::optional<std::string> number_as_name(std::string_view digits) {
  if (!digits_of_a_name(digits, 1, 5)) return std::nullopt;
  const auto v = parse_u32(digits);
  if (!v) return std::nullopt;
  // Three and four digits in two groups, as a year is read; shorter and longer ones as numbers.
  if (digits.size() == 3 || digits.size() == 4) return date::verbalize_year(*v);
  return number_to_words(*v);
}

std::optional<std::string> model(std::string_view token) {
  const std::size_t dash = token.find('-');
  if (dash != 3) return std::nullopt;
  const std::string_view number = token.substr(0, 3), variant = token.substr(4);
  // A number that ends in "0" before round hundreds is rather a range ("150-200").
  if (!digits_of_a_name(number, 3, 3) || number[2] == '0' || !is_variant(variant)) return std::nullopt;
  return *number_as_name(number) + " " + *number_as_name(variant);
}

std::optional<std::string> code(std::string_view token) {
  const std::size_t letters = leading_capitals(token);
  if (letters == 0 || letters > 3) return std::nullopt;
  std::string_view rest = token.substr(letters);
  const bool hyphened = rest.starts_with('-');
  if (hyphened) rest.remove_prefix(1);
  std::string_view number = rest, variant;
  if (const std::size_t dash = rest.find('-'); dash != std::string_view::npos) {
    if (hyphened) return std::nullopt;
    number = rest.substr(0, dash);
    variant = rest.substr(dash + 1);
    if (!is_variant(variant)) return std::nullopt;
  }
  if (!digits_of_a_name(number, 3, 4)) return std::nullopt;
  std::string out = std::string(token.substr(0, letters)) + " " + *number_as_name(number);
  if (!variant.empty()) out += " " + *number_as_name(variant);
  return out;
}

bool is_airline_code(std::string_view token) {
  if (token.size() < 2 || token.size() > 3 || !is_upper(token[0])) return false;
  if (!is_upper(token[1]) && !is_digit(token[1])) return false;
  return token.size() == 2 || is_upper(token[2]);
}

std::optional<std::string> season(std::string_view token) {
  if (token.size() < 7 || !all_digits(token.substr(0, 4)) || !all_digits(token.substr(token.size() - 2))) {
    return std::nullopt;
  }
  const std::string_view mark = token.substr(4, token.size() - 6);
  if (mark != "-" && mark != "/" && mark != "\u2013") return std::nullopt;
  const std::uint32_t year = *parse_u32(token.substr(0, 4));
  const std::uint32_t next = *parse_u32(token.substr(token.size() - 2));
  if (year < 1900 || year > 2099 || next != (year + 1) % 100) return std::nullopt;
  std::string second;
  if (next == 0) {
    second = date::verbalize_year(year + 1);
  } else if (next < 10) {
    second = "oh " + number_to_words(next);
  } else {
    second = number_to_words(next);
  }
  return date::verbalize_year(year) + " " + second;
}

}  // namespace text_processing::tn::en::designation
