#pragma once
// Trimming text at its ends, for every program and library. Outside text is trimmed of Unicode
// white space; the horizontal form keeps line breaks (a word, a piece of a line); the ASCII form is
// for the formats and protocols that name their blanks byte by byte. Ill-formed UTF-8 is never space.
// Header-only, so that text_processing, which links none of common, trims the same way.
#include <cstddef>
#include <string_view>

namespace tavro {

enum class SpaceSet {
    // Unicode White_Space: tab, line feed to carriage return, space, U+0085, U+00A0, U+1680,
    // U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
    whiteSpace,
    // Tab and the space separators (Zs): White_Space without the line breaks.
    horizontal,
};

namespace trim_detail {

template <SpaceSet set>
constexpr bool isAsciiSpace(unsigned byte) {
    if constexpr (set == SpaceSet::whiteSpace) return byte == 0x20 || byte - 0x09u <= 0x0D - 0x09u;
    return byte == 0x20 || byte == 0x09;
}

// The length of the character of `set` that begins with the byte `lead` (0x80 or above) at `at`.
template <SpaceSet set>
constexpr std::size_t multiByteSpaceAt(std::string_view text, std::size_t at, unsigned lead) {
    constexpr bool lineBreaks = set == SpaceSet::whiteSpace;
    const auto byte = [&](std::size_t k) -> unsigned {
        return at + k < text.size() ? static_cast<unsigned char>(text[at + k]) : 0u;
    };
    if (lead == 0xC2) return byte(1) == 0xA0 || (lineBreaks && byte(1) == 0x85) ? 2 : 0;  // U+00A0, U+0085
    if (lead == 0xE1) return byte(1) == 0x9A && byte(2) == 0x80 ? 3 : 0;                   // U+1680
    if (lead == 0xE3) return byte(1) == 0x80 && byte(2) == 0x80 ? 3 : 0;                   // U+3000
    if (lead != 0xE2) return 0;
    const unsigned last = byte(2);
    if (byte(1) == 0x81) return last == 0x9F ? 3 : 0;  // U+205F
    if (byte(1) != 0x80) return 0;
    // U+2000 to U+200A, U+202F; U+2028 and U+2029 are line breaks.
    return last - 0x80u <= 0x0Au || last == 0xAF || (lineBreaks && (last == 0xA8 || last == 0xA9)) ? 3 : 0;
}

}  // namespace trim_detail

// The byte length of the character of `set` that begins at byte `at` (within the text), or 0. Every
// such character is one of a few byte sequences, so they are matched as bytes, without decoding.
template <SpaceSet set = SpaceSet::whiteSpace>
constexpr std::size_t spaceLengthAt(std::string_view text, std::size_t at) {
    const unsigned lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) return trim_detail::isAsciiSpace<set>(lead) ? 1 : 0;
    return trim_detail::multiByteSpaceAt<set>(text, at, lead);
}

// The byte length of the character of `set` that ends just before byte `end`, or 0.
template <SpaceSet set = SpaceSet::whiteSpace>
constexpr std::size_t spaceLengthBefore(std::string_view text, std::size_t end) {
    if (end == 0) return 0;
    const unsigned last = static_cast<unsigned char>(text[end - 1]);
    if (last < 0x80) return trim_detail::isAsciiSpace<set>(last) ? 1 : 0;
    if (last > 0xBF) return 0;  // a lead byte ends no character
    for (std::size_t length = 2; length <= 3 && length <= end; ++length)
        if (spaceLengthAt<set>(text, end - length) == length) return length;
    return 0;
}

template <SpaceSet set = SpaceSet::whiteSpace>
constexpr std::string_view trimmedStart(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const std::size_t length = spaceLengthAt<set>(text, begin);
        if (length == 0) break;
        begin += length;
    }
    return text.substr(begin);
}

template <SpaceSet set = SpaceSet::whiteSpace>
constexpr std::string_view trimmedEnd(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0) {
        const std::size_t length = spaceLengthBefore<set>(text, end);
        if (length == 0) break;
        end -= length;
    }
    return text.substr(0, end);
}

// `text` without Unicode white space and line breaks at either end.
constexpr std::string_view trimmedWhiteSpace(std::string_view text) {
    return trimmedEnd<SpaceSet::whiteSpace>(trimmedStart<SpaceSet::whiteSpace>(text));
}

// `text` without tabs and space separators at either end; line breaks stay.
constexpr std::string_view trimmedHorizontalSpace(std::string_view text) {
    return trimmedEnd<SpaceSet::horizontal>(trimmedStart<SpaceSet::horizontal>(text));
}

// The white space of C's isspace in the "C" locale.
inline constexpr std::string_view kAsciiWhiteSpace = " \t\n\v\f\r";

// `text` without the bytes of `blanks` (ASCII characters) at either end; a view into `text`, at its
// end when nothing is kept.
constexpr std::string_view trimmedAscii(std::string_view text, std::string_view blanks = kAsciiWhiteSpace) {
    const std::size_t begin = text.find_first_not_of(blanks);
    if (begin == std::string_view::npos) return text.substr(text.size());
    return text.substr(begin, text.find_last_not_of(blanks) - begin + 1);
}

}  // namespace tavro
