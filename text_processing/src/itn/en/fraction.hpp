// Spoken English fractions: "three quarters" -> "3/4".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace text_processing::itn::en::fraction {

std::optional<std::string> parse(std::string_view span);

}  // namespace text_processing::itn::en::fraction
