#pragma once
// Outside text as a log line shows it. Names from a hub, paths, metadata, device names and command
// fields can hold control characters: a line break would forge a line of its own, an escape
// sequence would retitle or clear the terminal. Each such character is shown as a visible escape
// instead: \n, \r, \t, other controls as \u{1b} (C0 with NUL, DEL, C1 with U+0085, the line and
// paragraph separators U+2028 and U+2029, and the invisible format characters that reorder or hide
// text, such as U+202E), and a byte of ill-formed UTF-8 as \x{ff}. Everything else, UTF-8
// text included, stays as it is, and so does a backslash: what was escaped once (a quoted literal)
// is not escaped again.
#include <cstddef>
#include <string>
#include <string_view>

#include "tavro/Utf8.hpp"

namespace tavro {

// Unicode's format characters (general category Cf): invisible, and the bidirectional ones among
// them (U+202A-U+202E, U+2066-U+2069, U+200E/U+200F, U+061C) reorder what a reader sees of a line.
constexpr bool isFormatCharacter(char32_t c) {
    if (c < 0xAD) return false;
    return c == 0xAD || (c >= 0x600 && c <= 0x605) || c == 0x61C || c == 0x6DD || c == 0x70F || c == 0x890 ||
           c == 0x891 || c == 0x8E2 || c == 0x180E || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB) || c == 0x110BD ||
           c == 0x110CD || (c >= 0x13430 && c <= 0x1343F) || (c >= 0x1BCA0 && c <= 0x1BCA3) ||
           (c >= 0x1D173 && c <= 0x1D17A) || c == 0xE0001 || (c >= 0xE0020 && c <= 0xE007F);
}

constexpr bool isEscapedInLogs(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 || isFormatCharacter(c);
}

namespace detail {
// The escape of one code point (\n, \r, \t or \u{..}) or, with `byte`, of one byte (\x{..}).
inline std::string_view escapeOf(char32_t c, bool byte, char (&buffer)[16]) {
    switch (byte ? 0 : c) {
        case '\n':
            return "\\n";
        case '\r':
            return "\\r";
        case '\t':
            return "\\t";
        default:
            break;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::size_t n = 0;
    buffer[n++] = '\\';
    buffer[n++] = byte ? 'x' : 'u';
    buffer[n++] = '{';
    int shift = 20;
    while (shift > 0 && ((c >> shift) & 0xF) == 0) shift -= 4;
    for (; shift >= 0; shift -= 4) buffer[n++] = kHex[(c >> shift) & 0xF];
    buffer[n++] = '}';
    return {buffer, n};
}
}  // namespace detail

// Hands the escaped text to `emit` piece by piece (runs of the text itself and escapes), without
// allocating: for writers that must not allocate.
template <typename Emit>
void forEachEscapedPiece(std::string_view text, Emit&& emit) {
    char buffer[16];
    std::size_t run = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        if (b >= 0x20 && b < 0x7F) {
            ++i;
            continue;
        }
        const std::size_t start = i;
        const char32_t c = utf8::decodeAt(text, i);
        const bool illFormed = c == utf8::kReplacement && text.substr(start, i - start) != "\xEF\xBF\xBD";
        if (!illFormed && !isEscapedInLogs(c)) continue;
        if (start > run) emit(text.substr(run, start - run));
        if (illFormed) {
            for (std::size_t k = start; k < i; ++k)
                emit(detail::escapeOf(static_cast<unsigned char>(text[k]), true, buffer));
        } else {
            emit(detail::escapeOf(c, false, buffer));
        }
        run = i;
    }
    if (run < text.size()) emit(text.substr(run));
}

// The text with its controls, line breaks and escape sequences made visible.
std::string escapedForLog(std::string_view text);

// Appends the visible escape of one code point that isEscapedInLogs.
void appendLogEscape(std::string& out, char32_t c);

// Outside text bound for a log line or an error text: without the credentials and secrets in it
// (redactCredentialsInText), escaped, and redacted again as escaped.
std::string logSafe(std::string_view text);

}  // namespace tavro
