// Two values joined by "+", "x", "-" or an en dash (5-10 km, $5-$10, 10:00-11:00, 1990–2000,
// mid-1990s).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace text_processing::tn::en::range {

std::optional<std::string> parse(std::string_view span);

}  // namespace text_processing::tn::en::range
