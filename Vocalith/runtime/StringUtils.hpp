#pragma once
// Edit distance between words and short phrases, and small Unicode-aware text steps.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/utf8.h>

namespace vocalith {

struct StringUtils {
    // UTF-8 <-> UTF-16; invalid UTF-8 and lone surrogates become U+FFFD.
    static std::u16string toUtf16(std::string_view text);
    static std::string fromUtf16(std::u16string_view text);

    // UTF-8 <-> Unicode scalars; invalid UTF-8 reads as U+FFFD.
    static std::u32string scalars(std::string_view text);
    // `visit(scalar, bytes)` for each scalar of `text` in order, with the bytes it was read from; a
    // sequence that is not UTF-8 comes as a negative scalar.
    template <typename Visit>
    static void forEachScalar(std::string_view text, Visit&& visit) {
        const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
        const auto length = static_cast<std::int32_t>(text.size());
        for (std::int32_t i = 0; i < length;) {
            const std::int32_t start = i;
            UChar32 c = 0;
            U8_NEXT(s, i, length, c);
            visit(c, text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
        }
    }
    // Empty for a value that is not a Unicode scalar (a surrogate, past U+10FFFF).
    static std::string fromScalar(char32_t scalar);
    static bool isValidUtf8(std::string_view bytes);

    // Over user-perceived characters (grapheme clusters of UTF-8 text), canonically equivalent
    // characters counting as equal.
    static int levenshteinDistance(const std::string& source, const std::string& target);

    template <typename T>
    static int levenshteinDistance(const std::vector<T>& source, const std::vector<T>& target) {
        const std::size_t sourceSize = source.size(), targetSize = target.size();
        if (sourceSize == 0) return static_cast<int>(targetSize);
        if (targetSize == 0) return static_cast<int>(sourceSize);
        std::vector<std::vector<int>> distances(sourceSize + 1, std::vector<int>(targetSize + 1, 0));
        for (std::size_t j = 0; j <= targetSize; ++j) distances[0][j] = static_cast<int>(j);
        for (std::size_t i = 0; i <= sourceSize; ++i) distances[i][0] = static_cast<int>(i);
        for (std::size_t i = 1; i <= sourceSize; ++i)
            for (std::size_t j = 1; j <= targetSize; ++j)
                distances[i][j] = std::min({distances[i - 1][j] + 1, distances[i][j - 1] + 1,
                                            distances[i - 1][j - 1] + (source[i - 1] == target[j - 1] ? 0 : 1)});
        return distances[sourceSize][targetSize];
    }

    // The grapheme clusters of UTF-8 text, each in its canonical decomposition (so canonically
    // equivalent clusters compare equal). Invalid UTF-8 is read with replacement characters.
    static std::vector<std::string> canonicalGraphemes(const std::string& text);

    // The text with its first user-perceived character in upper case (full case mapping, so "ß"
    // becomes "SS"); the rest unchanged.
    static std::string uppercasingFirstCharacter(const std::string& text);

    // Unicode default lowercase mapping (full case mapping, not locale-sensitive).
    static std::string lowercased(const std::string& text);

    // Unicode default uppercase mapping (full case mapping, not locale-sensitive).
    static std::string uppercased(const std::string& text);

    // Unicode normalization forms; the text unchanged when ICU cannot normalise it.
    static std::string nfc(const std::string& text);
    static std::string nfd(const std::string& text);
    static std::string nfkc(const std::string& text);

    // Every occurrence of `from` replaced by `to`, left to right, in one pass over the text (what is
    // put in is not searched again); the text unchanged when `from` is empty.
    static std::string replacingAll(std::string_view text, std::string_view from, std::string_view to);
    static std::u32string replacingAll(std::u32string_view text, std::u32string_view from, std::u32string_view to);

    // The grapheme clusters of UTF-8 text, unchanged. Invalid UTF-8 is read with replacement characters.
    static std::vector<std::string> graphemes(const std::string& text);

    // Whether any character is a letter, a mark or a digit, in any script.
    static bool containsAlphanumerics(const std::string& text);
};

}  // namespace vocalith
