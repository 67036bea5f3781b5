// Spoken English quantities with units: "five kilometers" -> "5 km".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace text_processing::itn::en::measure {

std::optional<std::string> parse(std::string_view span);
// Whether a lower-case word can end a measure: the last word of a unit, as spoken or without its
// plural "s".
bool could_end_a_measure(std::string_view lower_word);
// Whether a lower-case word can open a measure: every form begins with its number, perhaps with a
// sign or a spoken point.
bool could_open_a_measure(std::string_view lower_word);
// The unit table: (spoken unit with one leading space, symbol), in matching order.
std::vector<std::pair<std::string, std::string>> get_unit_mappings();
std::optional<std::string> get_unit_symbol(std::string_view unit);
// (written number with its sign, unit symbol) of a lower-case, trimmed text.
std::optional<std::pair<std::string, std::string>> parse_number_and_unit(std::string_view lower);

}  // namespace text_processing::itn::en::measure
