#include "tts/textfront/UnicodeText.hpp"

#include "runtime/StringUtils.hpp"
#include "tts/textfront/TextFrontText.hpp"

#include <memory>
#include <stdexcept>
#include <unordered_map>

#include <unicode/uchar.h>

namespace vocalith {

namespace {

// Compiled patterns, one set per thread; a pattern that does not compile is remembered as absent.
const textfront::Regex* pattern(std::string_view p) {
    thread_local std::unordered_map<std::string, std::unique_ptr<textfront::Regex>> cache;
    const std::string key(p);
    auto it = cache.find(key);
    if (it != cache.end()) return it->second.get();
    std::unique_ptr<textfront::Regex> re;
    try {
        re = std::make_unique<textfront::Regex>(textfront::toUtf16(p), false);
    } catch (const std::logic_error&) {
    }
    return cache.emplace(key, std::move(re)).first->second.get();
}

std::string replace(std::string_view p, const std::string& text, const std::string& replacement, bool all) {
    const textfront::Regex* re = pattern(p);
    if (!re) return text;
    return textfront::toUtf8(re->replacing(textfront::toUtf16(text), textfront::toUtf16(replacement), all));
}

}  // namespace

std::u32string UnicodeText::scalars(std::string_view utf8) { return StringUtils::scalars(utf8); }

std::string UnicodeText::utf8(std::u32string_view scalars) {
    std::string out;
    out.reserve(scalars.size());
    for (char32_t c : scalars) out += utf8(c);
    return out;
}

std::string UnicodeText::utf8(char32_t c) {
    std::string out = StringUtils::fromScalar(c);
    return out.empty() ? std::string("\xEF\xBF\xBD") : out;
}

bool UnicodeText::isValidUtf8(std::string_view bytes) { return StringUtils::isValidUtf8(bytes); }

std::string UnicodeText::nfc(const std::string& text) { return StringUtils::nfc(text); }

std::string UnicodeText::nfd(const std::string& text) { return StringUtils::nfd(text); }

std::string UnicodeText::lowercased(const std::string& text) { return StringUtils::lowercased(text); }

std::string UnicodeText::uppercased(const std::string& text) { return StringUtils::uppercased(text); }

std::vector<std::string> UnicodeText::characters(const std::string& text) { return StringUtils::graphemes(text); }

bool UnicodeText::isLetter(char32_t c) { return u_isalpha(static_cast<UChar32>(c)); }

bool UnicodeText::isNumeric(char32_t c) {
    return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool UnicodeText::isDecimalDigit(char32_t c) { return u_isdigit(static_cast<UChar32>(c)); }

bool UnicodeText::isWhitespace(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

bool UnicodeText::isDiacritic(char32_t c) {
    const auto category = u_charType(static_cast<UChar32>(c));
    return category == U_NON_SPACING_MARK || category == U_COMBINING_SPACING_MARK || category == U_ENCLOSING_MARK ||
           u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_DIACRITIC);
}

// One definition of a letter, number and blank character across the front end.
bool UnicodeText::isLetter(std::string_view character) { return textfront::isLetterCharacter(character); }

bool UnicodeText::isNumeric(std::string_view character) { return textfront::isNumberCharacter(character); }

bool UnicodeText::isWhitespace(std::string_view character) { return textfront::isWhitespaceCharacter(character); }

bool UnicodeText::contains(std::string_view p, const std::string& text) {
    const textfront::Regex* re = pattern(p);
    return re && re->firstMatch(textfront::toUtf16(text)).has_value();
}

std::string UnicodeText::replacingAll(std::string_view p, const std::string& text, const std::string& replacement) {
    return replace(p, text, replacement, true);
}

std::string UnicodeText::replacingFirst(std::string_view p, const std::string& text, const std::string& replacement) {
    return replace(p, text, replacement, false);
}

std::vector<UnicodeText::Match> UnicodeText::matches(std::string_view p, const std::string& text) {
    std::vector<Match> out;
    const textfront::Regex* re = pattern(p);
    if (!re) return out;
    const std::u16string u = textfront::toUtf16(text);
    for (const auto& found : re->allMatches(u)) {
        Match m;
        m.whole = textfront::toUtf8(found.group(u, 0));
        m.group1 = textfront::toUtf8(found.group(u, 1));
        out.push_back(std::move(m));
    }
    return out;
}

std::string UnicodeText::lexiconKey(const std::string& word) { return lexiconKeyOfLowercase(lowercased(word)); }

std::string UnicodeText::lexiconKeyOfLowercase(std::string_view lowered) {
    // The kept characters' bytes as they are; a sequence that is not UTF-8 is no letter.
    std::string kept;
    kept.reserve(lowered.size());
    StringUtils::forEachScalar(lowered, [&](UChar32 c, std::string_view bytes) {
        if (c == '\'' || (c >= 0 && (isLetter(static_cast<char32_t>(c)) || isDecimalDigit(static_cast<char32_t>(c)))))
            kept += bytes;
    });
    return kept;
}

std::string UnicodeText::nfcReplacing(const std::string& text,
                                      std::initializer_list<std::pair<std::string_view, std::string_view>> pairs) {
    std::string out = nfc(text);
    for (const auto& [from, to] : pairs) out = replacingOccurrences(std::move(out), from, to);
    return out;
}

std::string UnicodeText::replacingOccurrences(std::string text, std::string_view from, std::string_view to) {
    return StringUtils::replacingAll(text, from, to);
}

}  // namespace vocalith
