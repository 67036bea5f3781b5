// Spoken English ordinals: "twenty first" -> "21st".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace text_processing::itn::en::ordinal {

std::optional<std::string> parse(std::string_view span);
// Whether a lower-case word is an ordinal word; the class reads only spans that end with one.
bool is_ordinal_word(std::string_view lower_word);
// Whether a lower-case word can open an ordinal: the ordinal word alone, or a number's first word
// before one.
bool could_open_an_ordinal(std::string_view lower_word);

}  // namespace text_processing::itn::en::ordinal
