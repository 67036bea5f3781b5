// Written fractions and mixed numbers (3/4, 2 1/2).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace text_processing::tn::en::fraction {

// One fraction "n/d"; `mixed` tells that it follows a whole number (2 1/2 -> "a half").
std::optional<std::string> parse_simple(std::string_view text, bool mixed);

std::optional<std::string> parse(std::string_view span);

}  // namespace text_processing::tn::en::fraction
