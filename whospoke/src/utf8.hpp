#pragma once
// UTF-8 checks of whospoke's inputs, from the shared helper.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "tavro/Utf8.hpp"

namespace whospoke {

// The offset of the first byte that does not start a valid UTF-8 sequence, or nullopt.
inline std::optional<std::size_t> firstInvalidUtf8(std::string_view bytes) { return tavro::utf8::firstInvalid(bytes); }

// `bytes` with every invalid sequence replaced by U+FFFD.
inline std::string utf8Lossy(std::string_view bytes) { return tavro::utf8::repaired(bytes); }

}  // namespace whospoke
