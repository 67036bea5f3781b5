// Roman numerals after a title or a name (Chapter IV -> "Chapter four", Louis XIV -> "Louis
// fourteenth").
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace text_processing::tn::en::roman {

std::optional<std::string> parse(std::string_view span);

}  // namespace text_processing::tn::en::roman
