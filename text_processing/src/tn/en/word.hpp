// Single tokens that mix letters, digits and symbols, spelled out (AT&T -> "AT and T").
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace text_processing::tn::en::word {

std::optional<std::string> parse(std::string_view span);

}  // namespace text_processing::tn::en::word
