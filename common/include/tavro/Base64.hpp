#pragma once
// Reading the standard Base64 alphabet (RFC 4648) into bytes, in the two forms its writers use.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tavro {

enum class Base64Form {
    // Whole groups of four, "=" padding only at the end, nothing outside the alphabet: a line protocol.
    strict,
    // Characters outside the alphabet (line breaks, spaces) skipped and padding optional, as JSON files
    // of exported tensors wrap it; still nothing after the padding and no lone trailing symbol.
    lenient,
};

// The bytes, or nothing for text that is not Base64 of that form. Bits past the last whole byte are
// dropped unread.
std::optional<std::vector<std::uint8_t>> decodeBase64(std::string_view text, Base64Form form = Base64Form::strict);

}  // namespace tavro
