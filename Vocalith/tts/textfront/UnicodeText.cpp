#include "tts/textfront/UnicodeText.hpp"

#include "runtime/StringUtils.hpp"
#include "tts/textfront/TextFrontText.hpp"

#include <memory>
#include <unordered_map>

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/uregex.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

namespace vocalith {

namespace {

std::u16string toUtf16(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    u_strFromUTF8WithSub(nullptr, 0, &length, text.data(), static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
    std::u16string out(static_cast<std::size_t>(length), u'\0');
    status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(out.data(), length, &length, text.data(), static_cast<int32_t>(text.size()), 0xFFFD, nullptr,
                         &status);
    if (U_FAILURE(status)) return {};
    return out;
}

std::string toUtf8(const char16_t* text, int32_t length) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t bytes = 0;
    u_strToUTF8WithSub(nullptr, 0, &bytes, text, length, 0xFFFD, nullptr, &status);
    std::string out(static_cast<std::size_t>(bytes), '\0');
    status = U_ZERO_ERROR;
    u_strToUTF8WithSub(out.data(), bytes, &bytes, text, length, 0xFFFD, nullptr, &status);
    return out;
}

std::string toUtf8(const std::u16string& u) { return toUtf8(u.data(), static_cast<int32_t>(u.size())); }

std::string normalize(const std::string& text, const UNormalizer2* form) {
    const std::u16string u = toUtf16(text);
    if (u.empty() || !form) return text;
    UErrorCode status = U_ZERO_ERROR;
    const int32_t needed = unorm2_normalize(form, u.data(), static_cast<int32_t>(u.size()), nullptr, 0, &status);
    std::u16string out(static_cast<std::size_t>(std::max(needed, 0)), u'\0');
    status = U_ZERO_ERROR;
    unorm2_normalize(form, u.data(), static_cast<int32_t>(u.size()), out.data(), needed, &status);
    if (U_FAILURE(status)) return text;
    return toUtf8(out);
}

// Compiled patterns, one set per thread (a compiled expression holds its match state).
class PatternCache {
public:
    ~PatternCache() {
        for (auto& [_, re] : patterns_)
            if (re) uregex_close(re);
    }
    URegularExpression* get(std::string_view pattern) {
        const std::string key(pattern);
        auto it = patterns_.find(key);
        if (it != patterns_.end()) return it->second;
        const std::u16string u = toUtf16(pattern);
        UErrorCode status = U_ZERO_ERROR;
        UParseError parseError{};
        URegularExpression* re = uregex_open(u.data(), static_cast<int32_t>(u.size()), 0, &parseError, &status);
        if (U_FAILURE(status)) {
            if (re) uregex_close(re);
            re = nullptr;
        }
        patterns_.emplace(key, re);
        return re;
    }

private:
    std::unordered_map<std::string, URegularExpression*> patterns_;
};

URegularExpression* pattern(std::string_view p) {
    thread_local PatternCache cache;
    return cache.get(p);
}

std::string replace(std::string_view p, const std::string& text, const std::string& replacement, bool all) {
    URegularExpression* re = pattern(p);
    if (!re) return text;
    const std::u16string u = toUtf16(text);
    const std::u16string r = toUtf16(replacement);
    UErrorCode status = U_ZERO_ERROR;
    uregex_setText(re, u.data(), static_cast<int32_t>(u.size()), &status);
    auto run = [&](UChar* dest, int32_t capacity, UErrorCode* st) {
        return all ? uregex_replaceAll(re, r.data(), static_cast<int32_t>(r.size()), dest, capacity, st)
                   : uregex_replaceFirst(re, r.data(), static_cast<int32_t>(r.size()), dest, capacity, st);
    };
    int32_t needed = run(nullptr, 0, &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return text;
    std::u16string out(static_cast<std::size_t>(needed) + 1, u'\0');
    status = U_ZERO_ERROR;
    uregex_reset(re, 0, &status);
    needed = run(out.data(), static_cast<int32_t>(out.size()), &status);
    uregex_setText(re, u"", 0, &status);
    if (U_FAILURE(status)) return text;
    return toUtf8(out.data(), needed);
}

}  // namespace

std::u32string UnicodeText::scalars(std::string_view utf8) {
    std::u32string out;
    out.reserve(utf8.size());
    const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
    const auto length = static_cast<int32_t>(utf8.size());
    int32_t i = 0;
    while (i < length) {
        UChar32 c = 0;
        U8_NEXT(s, i, length, c);
        out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
    }
    return out;
}

std::string UnicodeText::utf8(std::u32string_view scalars) {
    std::string out;
    out.reserve(scalars.size());
    for (char32_t c : scalars) out += utf8(c);
    return out;
}

std::string UnicodeText::utf8(char32_t c) {
    char buffer[4];
    int32_t n = 0;
    UBool error = false;
    U8_APPEND(reinterpret_cast<uint8_t*>(buffer), n, 4, static_cast<UChar32>(c), error);
    if (error) return "\xEF\xBF\xBD";
    return std::string(buffer, static_cast<std::size_t>(n));
}

bool UnicodeText::isValidUtf8(std::string_view bytes) {
    const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
    const auto length = static_cast<int32_t>(bytes.size());
    int32_t i = 0;
    while (i < length) {
        UChar32 c = 0;
        U8_NEXT(s, i, length, c);
        if (c < 0) return false;
    }
    return true;
}

std::string UnicodeText::nfc(const std::string& text) {
    UErrorCode status = U_ZERO_ERROR;
    return normalize(text, unorm2_getNFCInstance(&status));
}

std::string UnicodeText::nfd(const std::string& text) {
    UErrorCode status = U_ZERO_ERROR;
    return normalize(text, unorm2_getNFDInstance(&status));
}

std::string UnicodeText::lowercased(const std::string& text) { return StringUtils::lowercased(text); }

std::string UnicodeText::uppercased(const std::string& text) {
    const std::u16string u = toUtf16(text);
    if (u.empty()) return text;
    UErrorCode status = U_ZERO_ERROR;
    const int32_t needed = u_strToUpper(nullptr, 0, u.data(), static_cast<int32_t>(u.size()), "", &status);
    std::u16string out(static_cast<std::size_t>(std::max(needed, 0)), u'\0');
    status = U_ZERO_ERROR;
    u_strToUpper(out.data(), needed, u.data(), static_cast<int32_t>(u.size()), "", &status);
    if (U_FAILURE(status)) return text;
    return toUtf8(out.data(), needed);
}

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
    URegularExpression* re = pattern(p);
    if (!re) return false;
    const std::u16string u = toUtf16(text);
    UErrorCode status = U_ZERO_ERROR;
    uregex_setText(re, u.data(), static_cast<int32_t>(u.size()), &status);
    const bool found = U_SUCCESS(status) && uregex_find(re, 0, &status) && U_SUCCESS(status);
    uregex_setText(re, u"", 0, &status);
    return found;
}

std::string UnicodeText::replacingAll(std::string_view p, const std::string& text, const std::string& replacement) {
    return replace(p, text, replacement, true);
}

std::string UnicodeText::replacingFirst(std::string_view p, const std::string& text, const std::string& replacement) {
    return replace(p, text, replacement, false);
}

std::vector<UnicodeText::Match> UnicodeText::matches(std::string_view p, const std::string& text) {
    std::vector<Match> out;
    URegularExpression* re = pattern(p);
    if (!re) return out;
    const std::u16string u = toUtf16(text);
    UErrorCode status = U_ZERO_ERROR;
    uregex_setText(re, u.data(), static_cast<int32_t>(u.size()), &status);
    const int32_t groups = uregex_groupCount(re, &status);
    while (U_SUCCESS(status) && uregex_findNext(re, &status) && U_SUCCESS(status)) {
        Match m;
        const int32_t start = uregex_start(re, 0, &status), end = uregex_end(re, 0, &status);
        if (U_FAILURE(status)) break;
        m.whole = toUtf8(u.data() + start, end - start);
        if (groups >= 1) {
            const int32_t gs = uregex_start(re, 1, &status), ge = uregex_end(re, 1, &status);
            if (U_SUCCESS(status) && gs >= 0) m.group1 = toUtf8(u.data() + gs, ge - gs);
        }
        out.push_back(std::move(m));
    }
    status = U_ZERO_ERROR;
    uregex_setText(re, u"", 0, &status);
    return out;
}

std::string UnicodeText::replacingOccurrences(std::string text, std::string_view from, std::string_view to) {
    if (from.empty()) return text;
    std::size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        pos += to.size();
    }
    return text;
}

}  // namespace vocalith
