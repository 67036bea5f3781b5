#include "tts/luxtts/LuxTtsText.hpp"

#include <unicode/uchar.h>

#include <algorithm>

#include "runtime/StringUtils.hpp"
#include "tavro/Utf8.hpp"

namespace vocalith::luxtts_text {

using tavro::utf8::isAscii;

std::u32string scalars(std::string_view text) { return StringUtils::scalars(text); }

// A value that is not a scalar adds nothing.
void appendScalar(std::string& out, char32_t c) { out += StringUtils::fromScalar(c); }

std::string utf8(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t c : text) appendScalar(out, c);
    return out;
}

bool isLetterOrMark(char32_t c) {
    return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_M_MASK)) != 0;
}

bool isDecimalDigit(char32_t c) { return u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER; }

bool isSpaceOrNewline(char32_t c) {
    if ((c >= 0x0A && c <= 0x0D) || c == 0x85) return true;
    return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_Z_MASK) != 0;
}

bool isAlphabetic(char32_t c) { return u_isUAlphabetic(static_cast<UChar32>(c)); }

bool isWordCharacter(char32_t c) {
    if (c == 0x200C || c == 0x200D) return true;
    const auto mask = U_GET_GC_MASK(static_cast<UChar32>(c));
    return isAlphabetic(c) || (mask & (U_GC_M_MASK | U_GC_ND_MASK | U_GC_PC_MASK)) != 0;
}

bool isUpperScalar(char32_t c) { return u_isupper(static_cast<UChar32>(c)) != 0; }

std::string lower(const std::string& text) {
    if (isAscii(text)) {
        std::string out = text;
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    return StringUtils::lowercased(text);
}

std::string upper(const std::string& text) {
    if (isAscii(text)) {
        std::string out = text;
        for (char& c : out)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        return out;
    }
    return StringUtils::uppercased(text);
}

std::vector<std::string> characters(const std::string& text) {
    if (isAscii(text)) {
        std::vector<std::string> out;
        out.reserve(text.size());
        // A CR LF pair is one character; nothing else in ASCII combines.
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
                out.emplace_back("\r\n");
                ++i;
            } else {
                out.emplace_back(1, text[i]);
            }
        }
        return out;
    }
    return StringUtils::graphemes(text);
}

bool isUpperCharacter(const std::string& character) {
    return upper(character) == character && lower(character) != character;
}

bool isLowerCharacter(const std::string& character) {
    return lower(character) == character && upper(character) != character;
}

bool isLetterCharacter(const std::string& character) {
    const std::u32string s = scalars(character);
    return !s.empty() && isAlphabetic(s.front());
}

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    if (text.find(from) != std::string::npos) text = StringUtils::replacingAll(text, from, to);
}

std::string withApostrophes(std::string text) {
    replaceAll(text, "\u2019", "'");
    return text;
}

std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        const std::size_t hit = text.find(separator, start);
        if (hit == std::string_view::npos) {
            out.emplace_back(text.substr(start));
            return out;
        }
        out.emplace_back(text.substr(start, hit - start));
        start = hit + 1;
    }
}

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace vocalith::luxtts_text
