// Spoken English ordinals: "twenty first" -> "21st".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace text_processing::itn::en::ordinal {

std::optional<std::string> parse(std::string_view span);

}  // namespace text_processing::itn::en::ordinal
