// Written equations (2+2=4 -> "two plus two equals four").
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace text_processing::tn::en::math {

std::optional<std::string> parse(std::string_view span);

}  // namespace text_processing::tn::en::math
