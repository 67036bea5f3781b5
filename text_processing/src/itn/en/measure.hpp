// Spoken English quantities with units: "five kilometers" -> "5 km".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace text_processing::itn::en::measure {

std::optional<std::string> parse(std::string_view span);
// The unit table: (spoken unit with one leading space, symbol), in matching order.
std::vector<std::pair<std::string, std::string>> get_unit_mappings();
std::optional<std::string> get_unit_symbol(std::string_view unit);
// (written number with its sign, unit symbol) of a lower-case, trimmed text.
std::optional<std::pair<std::string, std::string>> parse_number_and_unit(std::string_view lower);

}  // namespace text_processing::itn::en::measure
