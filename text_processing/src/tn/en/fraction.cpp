#include "tn/en/fraction.hpp"

#include "text.hpp"
#include "tn/en/mod.hpp"
#include "tn/en/ordinal.hpp"

namespace text_processing::tn::en::fraction {

std::optional<std::string> parse_simple(std::string_view text, bool mixed) {
  std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  auto numerator = parse_signed_i64(text::trim(text.substr(0, slash)));
  if (!numerator) return std::nullopt;

  std::string_view denominator_text = text::trim(text.substr(slash + 1));
  if (denominator_text.size() > 2) {
    std::string pair = lower_ascii(denominator_text.substr(denominator_text.size() - 2));
    if ((pair == "nd" || pair == "rd" || pair == "st" || pair == "th") &&
        all_digits(denominator_text.substr(0, denominator_text.size() - 2))) {
      denominator_text.remove_suffix(2);
    }
  }
  auto denominator = parse_signed_i64(denominator_text);
  if (!denominator) return std::nullopt;

  const std::string head = number_to_words(*numerator);
  if (*denominator == 1) return head + " over one";
  // The number of parts decides the singular, whatever its sign: -1/2 is "minus one half".
  const bool one = *numerator == 1 || *numerator == -1;
  if (mixed && *numerator == 1 && *denominator == 2) return std::string("a half");
  switch (*denominator) {
    case 2:
      return head + (one ? " half" : " halves");
    case 3:
      return head + (one ? " third" : " thirds");
    case 4:
      return head + (one ? " quarter" : " quarters");
    default:
      break;
  }
  // "one hundredth", not "one one hundredth": a leading "one" of the denominator is not spoken.
  std::string parts = ordinal::number_to_ordinal_words(*denominator);
  if (*denominator >= 100 && parts.starts_with("one ")) parts.erase(0, 4);
  return head + " " + parts + (one ? "" : "s");
}

namespace {

// Digits, signs, the slash, blanks and an ordinal's ending ("1/2nd") are all that a fraction is
// written with; a byte beyond ASCII may begin a blank.
bool may_be_in_fraction(char c) {
  return is_digit(c) || std::string_view("+-/ nNdDrRsStThH").find(c) != std::string_view::npos ||
         (c >= '\t' && c <= '\r') || static_cast<unsigned char>(c) >= 0x80;
}

}  // namespace

std::optional<std::string> parse(std::string_view span) {
  std::string_view trimmed = text::trim(span);
  if (trimmed.find('/') == std::string_view::npos) return std::nullopt;
  // Told apart before any copy of the span is made: most spans with a slash hold words.
  for (char c : trimmed)
    if (!may_be_in_fraction(c)) return std::nullopt;
  std::string s = replace_all(replace_all(trimmed, " /", "/"), "/ ", "/");
  std::size_t space = s.find(' ');
  if (space == std::string::npos) return parse_simple(s, false);
  auto whole = parse_signed_i64(text::trim(std::string_view(s).substr(0, space)));
  if (!whole) return std::nullopt;
  auto rest = parse_simple(text::trim(std::string_view(s).substr(space + 1)), true);
  if (!rest) return std::nullopt;
  return number_to_words(*whole) + " and " + *rest;
}

bool is_everyday(std::string_view span) {
  const std::string_view s = text::trim(span);
  const std::size_t slash = s.find('/');
  if (slash == std::string_view::npos) return false;
  const auto numerator = parse_u32(s.substr(0, slash));
  const auto denominator = parse_u32(s.substr(slash + 1));
  if (!numerator || !denominator || *numerator == 0 || *numerator >= *denominator) return false;
  for (std::uint32_t d : {2u, 3u, 4u, 5u, 6u, 8u, 10u, 12u, 16u, 100u}) {
    if (*denominator == d) return true;
  }
  return false;
}

}  // namespace text_processing::tn::en::fraction
