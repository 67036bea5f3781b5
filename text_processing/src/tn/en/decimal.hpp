// Written decimals, with an optional quantity word or letter (1.5 billion, 2.5 B).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace text_processing::tn::en::decimal {

std::optional<std::string> parse(std::string_view span);

}  // namespace text_processing::tn::en::decimal
