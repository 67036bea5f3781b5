// Spoken telephone numbers, dotted digit groups, social security numbers and letter-digit codes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace text_processing::itn::en::telephone {

std::optional<std::string> parse(std::string_view span);
std::optional<std::string> parse_phone_number(std::string_view lower);
// A telephone number spoken partly in groups ("eight hundred five five five ...", "five five five
// twelve twelve"), read whole: seven, ten or eleven digits, or "plus", a country code and seven to
// eleven digits ("+1 800-555-1212"); no group spoken as one is split. Nothing otherwise.
std::optional<std::string> parse_grouped_phone_number(std::string_view lower);
std::optional<std::string> parse_digit_sequence_with_double(std::string_view text);
std::optional<char> word_to_digit(std::string_view word);
bool is_teen_word(std::string_view word);
bool is_tens_word(std::string_view word);
bool should_uppercase_abbrev(std::string_view run);

}  // namespace text_processing::itn::en::telephone
