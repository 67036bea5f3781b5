// Written ordinals (21st -> "twenty first") and the ordinal words other classes build on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace text_processing::tn::en::ordinal {

// The ordinal of the words of a cardinal ("one hundred twenty three" -> "... twenty third").
std::string cardinal_to_ordinal(std::string_view cardinal_words);
std::string number_to_ordinal_words(std::int64_t n);

std::optional<std::string> parse(std::string_view span);

}  // namespace text_processing::tn::en::ordinal
