// Letters spelled before a number ("b twelve" -> "b12") and number words ending in a mark ("five." -> "5 .").
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace text_processing::itn::en::word {

std::optional<std::string> parse(std::string_view span);

}  // namespace text_processing::itn::en::word
