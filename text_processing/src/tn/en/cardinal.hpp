// Written whole numbers read aloud (1,000 -> "one thousand"; 12345 -> digit by digit).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace text_processing::tn::en::cardinal {

std::optional<std::string> parse(std::string_view span);

}  // namespace text_processing::tn::en::cardinal
