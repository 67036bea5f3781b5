// Spoken English decimals: "three point one four" -> "3.14", "two point five million" -> "2.5 million".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace text_processing::itn::en::decimal {

std::optional<std::string> parse(std::string_view span);
// Whether the class can read a span, from its lower-case text: it needs a "point" or a quantity
// word at the end.
bool might_read(std::string_view lower_span);
// Whether a lower-case word can open a decimal: a sign, "point" or a number's first word, alone
// or with the quantity word that a span of one word may end with ("twomillion").
bool could_open_a_decimal(std::string_view lower_word);
// The lower-case text of a number with a spoken "point" written as a decimal.
std::optional<std::string> parse_point_decimal(std::string_view lower);

}  // namespace text_processing::itn::en::decimal
