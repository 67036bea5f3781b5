#include "tn/en/cardinal.hpp"

#include "text.hpp"
#include "tn/en/mod.hpp"

namespace text_processing::tn::en::cardinal {

std::optional<std::string> parse(std::string_view span) {
  std::string_view s = text::trim(span);
  if (s.empty()) return std::nullopt;
  bool negative = false;
  if (s[0] == '-') {
    negative = true;
    s.remove_prefix(1);
  }
  bool has_comma = false, has_digit = false;
  for (char c : s) {
    if (c == ',') {
      has_comma = true;
    } else if (is_digit(c)) {
      has_digit = true;
    } else {
      return std::nullopt;
    }
  }
  if (!has_digit) return std::nullopt;
  // Codes and long digit runs are read digit by digit; grouped or signed values as a number.
  if (!has_comma && !negative && ((s.size() >= 2 && s[0] == '0') || s.size() >= 5)) {
    return spell_digits(s);
  }
  auto value = parse_u128(remove_char(s, ','));
  if (!value) return std::nullopt;
  std::string words = number_to_words_and(*value);
  return negative ? "minus " + words : words;
}

}  // namespace text_processing::tn::en::cardinal
