// Spoken English fractions: "three quarters" -> "3/4".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace text_processing::itn::en::fraction {

std::optional<std::string> parse(std::string_view span);
// Whether a lower-case word can be the denominator that ends a fraction.
bool could_end_a_fraction(std::string_view lower_word);
// Whether a lower-case word can open a fraction: its numerator is a number.
bool could_open_a_fraction(std::string_view lower_word);

}  // namespace text_processing::itn::en::fraction
