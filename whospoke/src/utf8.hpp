#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace whospoke {

// The offset of the first byte that does not start a valid UTF-8 sequence, or nullopt.
std::optional<std::size_t> firstInvalidUtf8(std::string_view bytes);

// `bytes` with every invalid sequence replaced by U+FFFD.
std::string utf8Lossy(std::string_view bytes);

}  // namespace whospoke
