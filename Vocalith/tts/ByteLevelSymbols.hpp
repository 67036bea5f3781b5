#pragma once
// The printable stand-ins byte-level BPE vocabularies spell bytes with: a byte that is a visible
// Latin-1 character stands for itself, every other takes the next code point from U+0100 on.
#include <array>
#include <string>

#include "tavro/Utf8.hpp"

namespace vocalith {

// Entry b is the one-character symbol (UTF-8) standing for byte value b.
inline std::array<std::string, 256> byteLevelSymbols() {
    std::array<std::string, 256> table;
    char32_t next = 0x100;
    for (int b = 0; b < 256; ++b) {
        const bool printable = (b >= 33 && b <= 126) || (b >= 161 && b <= 172) || (b >= 174 && b <= 255);
        tavro::utf8::append(table[static_cast<std::size_t>(b)], printable ? static_cast<char32_t>(b) : next++);
    }
    return table;
}

}  // namespace vocalith
