// Mixed codes of letters, digits and a few symbols (ABC123, B-52, SN-00451, 60/s).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace text_processing::tn::en::serial {

// Appends the reading of one segment (no "-" or "/" in it); false when it holds a character that
// cannot be read.
bool render_segment(std::string_view segment, std::string& out);

std::optional<std::string> parse(std::string_view span);

}  // namespace text_processing::tn::en::serial
