#pragma once
// Taking a string from the text_processing library: decoded (invalid UTF-8 replaced) and released.
#include <optional>
#include <string>

namespace vocalith::textnorm {

// Nothing for NULL; the string is freed with tp_free_string in every case.
std::optional<std::string> takeString(char* owned);

}  // namespace vocalith::textnorm
