#pragma once
// UTF-8 as the programs meet it in outside text: checking, decoding, repair and Unicode white space.
// An ill-formed sequence is replaced by one U+FFFD per maximal ill-formed subpart (the Unicode
// practice), so repaired text always measures, draws and serializes.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tavro::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

// The code point at `position`, advancing `position` past it; an ill-formed subpart reads as U+FFFD.
char32_t decodeAt(std::string_view text, std::size_t& position);
void append(std::string& out, char32_t c);
// The number of bytes `append` writes for `c` (a surrogate or a value past U+10FFFF as U+FFFD).
inline constexpr std::size_t utf8Length(char32_t c) {
    return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 || c > 0x10FFFF ? 3 : 4;
}
// The number of code points decodeAt reads in `text`.
std::size_t scalarCount(std::string_view text);

// The offset of the first byte that does not start a well-formed sequence, or nullopt.
std::optional<std::size_t> firstInvalid(std::string_view bytes);
inline bool isValid(std::string_view bytes) { return !firstInvalid(bytes); }
// Every byte a code point below U+0080 (so every byte one character).
inline bool isAscii(std::string_view bytes) {
    for (const char c : bytes)
        if (static_cast<unsigned char>(c) > 0x7F) return false;
    return true;
}
// `bytes` with every ill-formed subpart replaced by U+FFFD.
std::string repaired(std::string_view bytes);

// UTF-32: one code point a unit, ill-formed subparts read as U+FFFD.
std::u32string toUtf32(std::string_view text);
// Surrogates and values past U+10FFFF are written as U+FFFD.
std::string fromUtf32(std::u32string_view text);

// UTF-16, as the accessibility and input layers speak it. Ill-formed UTF-8 subparts and lone
// surrogates become U+FFFD, so a round trip of valid text is exact.
std::u16string toUtf16(std::string_view text);
std::string fromUtf16(std::u16string_view text);
// The code point at `i` of UTF-16 text, advancing `i` past it; a lone surrogate reads as U+FFFD.
char32_t decodeAt(std::u16string_view text, std::size_t& i);
// One code point as one unit or a surrogate pair; a surrogate or a value past U+10FFFF as U+FFFD.
void append(std::u16string& out, char32_t c);
// The number of UTF-16 units `append` writes for `c`.
inline constexpr std::size_t utf16Length(char32_t c) { return c >= 0x10000 && c <= 0x10FFFF ? 2 : 1; }

// The Unicode White_Space property (spaces, tabs and line breaks of every script); trimming it is
// in Trim.hpp.
bool isWhiteSpace(char32_t c);

}  // namespace tavro::utf8
