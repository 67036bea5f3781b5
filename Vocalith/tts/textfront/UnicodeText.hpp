#pragma once
// Text steps of the synthesis front ends: Unicode scalars, normalization forms, case mapping,
// character properties and regular expressions. ICU stays in the .cpp.
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vocalith {

struct UnicodeText {
    // UTF-8 <-> scalars; invalid UTF-8 reads as U+FFFD.
    static std::u32string scalars(std::string_view utf8);
    static std::string utf8(std::u32string_view scalars);
    static std::string utf8(char32_t scalar);
    static bool isValidUtf8(std::string_view bytes);

    static std::string nfc(const std::string& text);
    static std::string nfd(const std::string& text);

    // Full, locale-independent case mapping.
    static std::string lowercased(const std::string& text);
    static std::string uppercased(const std::string& text);

    // User-perceived characters (extended grapheme clusters).
    static std::vector<std::string> characters(const std::string& text);

    // Scalar properties.
    static bool isLetter(char32_t c);        // general category L*
    static bool isNumeric(char32_t c);       // any numeric type
    static bool isDecimalDigit(char32_t c);  // general category Nd
    static bool isWhitespace(char32_t c);    // White_Space (line breaks included)
    static bool isDiacritic(char32_t c);     // combining marks and the Diacritic property

    // A character's properties are its first scalar's.
    static bool isLetter(std::string_view character);
    static bool isNumeric(std::string_view character);
    static bool isWhitespace(std::string_view character);

    // Regular expressions (ICU syntax, default options). A pattern that does not compile never
    // matches and replaces nothing.
    static bool contains(std::string_view pattern, const std::string& text);
    static std::string replacingAll(std::string_view pattern, const std::string& text, const std::string& replacement);
    static std::string replacingFirst(std::string_view pattern, const std::string& text,
                                      const std::string& replacement);
    // Every match of the pattern, in order (whole match and first capture group; the group is
    // empty when the pattern has none).
    struct Match {
        std::string whole;
        std::string group1;
    };
    static std::vector<Match> matches(std::string_view pattern, const std::string& text);

    // Every occurrence of `from` replaced by `to` (plain text).
    static std::string replacingOccurrences(std::string text, std::string_view from, std::string_view to);
    // The word lower-cased, keeping only letters, decimal digits and apostrophes: the key the
    // pronunciation lexicons are looked up by.
    static std::string lexiconKey(const std::string& word);
    // The same for a word already lower-cased.
    static std::string lexiconKeyOfLowercase(std::string_view lowered);
    // `text` in NFC, then each pair's first replaced by its second, pair after pair.
    static std::string nfcReplacing(const std::string& text,
                                    std::initializer_list<std::pair<std::string_view, std::string_view>> pairs);
};

}  // namespace vocalith
