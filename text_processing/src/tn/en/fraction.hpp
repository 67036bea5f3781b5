// Written fractions and mixed numbers (3/4, 2 1/2).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace text_processing::tn::en::fraction {

// One fraction "n/d"; `mixed` tells that it follows a whole number (2 1/2 -> "a half").
std::optional<std::string> parse_simple(std::string_view text, bool mixed);

std::optional<std::string> parse(std::string_view span);

// A fraction of everyday writing: fewer parts than its denominator, one of 2, 3, 4, 5, 6, 8, 10,
// 12, 16 and 100 ("3/4", "5/8", "7/10"); what else a slash joins may be a date or a ratio.
bool is_everyday(std::string_view span);

}  // namespace text_processing::tn::en::fraction
