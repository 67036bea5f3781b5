// United States street addresses (123 N Main St, Springfield, IL 62704).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace text_processing::tn::en::address {

// The house number, read like a year with "zero" for "oh" (105 -> "one zero five").
std::optional<std::string> read_house_number(std::string_view token);

std::optional<std::string> parse(std::string_view span);

}  // namespace text_processing::tn::en::address
