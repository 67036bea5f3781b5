#pragma once
// A text as it reads with its escapes undone, for finding secrets in it: percent-encoding
// ("%40", "%EF%BC%A0"), JSON and C escapes ("\u0040", "\u{40}", "\x40", "\/"), HTML character
// references ("&#64;", "&#x40;", "&commat;", "&amp;") and the look-alikes of address punctuation
// (fullwidth "＠" and "：", small "﹫", ...) read as the ASCII character they stand for. An escape
// of a control or white space stays as it is, so that an escaped line break still joins what it
// separates. Each byte of the result knows where it began in the original text, so that what is
// found can be cut there.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tavro::detail {

struct UnescapedText {
    std::string text;
    // Where each byte of `text` begins in the original, and one more entry for the end.
    std::vector<std::size_t> origin;
};

// Whether the text may hold an escape or a look-alike at all (a "%", "\\", "&" or a byte past ASCII).
bool mayHoldEscapes(std::string_view text);

// Up to three levels of escapes undone (an escape of an escape: "%2540"), each level one pass.
UnescapedText unescapedText(std::string_view original);

// The character an address character's look-alike stands for (fullwidth and small forms,
// ratio and division signs), or the character itself.
char32_t addressLookAlike(char32_t c);

}  // namespace tavro::detail
