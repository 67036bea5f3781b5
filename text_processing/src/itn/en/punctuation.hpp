// Spoken names of punctuation marks: "question mark" -> "?".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace text_processing::itn::en::punctuation {

std::optional<std::string> parse(std::string_view span);

}  // namespace text_processing::itn::en::punctuation
