#include "runtime/StringUtils.hpp"

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>

namespace vocalith {

namespace {
std::u16string toUtf16(std::string_view text) { return StringUtils::toUtf16(text); }

std::string toUtf8(const char16_t* text, int32_t length) {
    return StringUtils::fromUtf16(std::u16string_view(text, static_cast<std::size_t>(length)));
}

std::string normalize(const std::string& text, UErrorCode status, const UNormalizer2* normalizer) {
    if (U_FAILURE(status) || !normalizer) return text;
    const std::u16string u = toUtf16(text);
    if (u.empty()) return text;
    const int32_t needed = unorm2_normalize(normalizer, u.data(), static_cast<int32_t>(u.size()), nullptr, 0, &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return text;
    std::u16string out(static_cast<std::size_t>(std::max(needed, 0)), u'\0');
    status = U_ZERO_ERROR;
    unorm2_normalize(normalizer, u.data(), static_cast<int32_t>(u.size()), out.data(), needed, &status);
    if (U_FAILURE(status)) return text;
    return toUtf8(out.data(), needed);
}

template <typename Char>
std::basic_string<Char> replaced(std::basic_string_view<Char> text, std::basic_string_view<Char> from,
                                 std::basic_string_view<Char> to) {
    if (from.empty()) return std::basic_string<Char>(text);
    std::basic_string<Char> out;
    std::size_t pos = 0;
    for (std::size_t hit; (hit = text.find(from, pos)) != std::basic_string_view<Char>::npos; pos = hit + from.size()) {
        out.append(text, pos, hit - pos);
        out.append(to);
    }
    out.append(text, pos);
    return out;
}
}  // namespace

std::u16string StringUtils::toUtf16(std::string_view text) {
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

std::string StringUtils::fromUtf16(std::u16string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t bytes = 0;
    u_strToUTF8WithSub(nullptr, 0, &bytes, text.data(), static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
    std::string out(static_cast<std::size_t>(bytes), '\0');
    status = U_ZERO_ERROR;
    u_strToUTF8WithSub(out.data(), bytes, &bytes, text.data(), static_cast<int32_t>(text.size()), 0xFFFD, nullptr,
                       &status);
    if (U_FAILURE(status)) return {};
    return out;
}

std::u32string StringUtils::scalars(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    forEachScalar(text,
                  [&](UChar32 c, std::string_view) { out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c)); });
    return out;
}

std::string StringUtils::fromScalar(char32_t scalar) {
    char buffer[4];
    int32_t n = 0;
    UBool error = false;
    U8_APPEND(reinterpret_cast<uint8_t*>(buffer), n, 4, static_cast<UChar32>(scalar), error);
    if (error) return {};
    return std::string(buffer, static_cast<std::size_t>(n));
}

bool StringUtils::isValidUtf8(std::string_view bytes) {
    const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
    const auto length = static_cast<int32_t>(bytes.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c = 0;
        U8_NEXT(s, i, length, c);
        if (c < 0) return false;
    }
    return true;
}

std::vector<std::string> StringUtils::canonicalGraphemes(const std::string& text) {
    std::vector<std::string> out;
    const std::u16string u = toUtf16(text);
    if (u.empty()) return out;
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* nfd = unorm2_getNFDInstance(&status);
    UBreakIterator* it = ubrk_open(UBRK_CHARACTER, "", u.data(), static_cast<int32_t>(u.size()), &status);
    if (U_FAILURE(status) || !it) {
        if (it) ubrk_close(it);
        return out;
    }
    std::u16string buffer;
    for (int32_t start = ubrk_first(it), end = ubrk_next(it); end != UBRK_DONE; start = end, end = ubrk_next(it)) {
        const char16_t* cluster = u.data() + start;
        const int32_t length = end - start;
        UErrorCode ns = U_ZERO_ERROR;
        const int32_t needed = unorm2_normalize(nfd, cluster, length, nullptr, 0, &ns);
        buffer.assign(static_cast<std::size_t>(std::max(needed, 0)), u'\0');
        ns = U_ZERO_ERROR;
        unorm2_normalize(nfd, cluster, length, buffer.data(), needed, &ns);
        out.push_back(U_SUCCESS(ns) ? toUtf8(buffer.data(), needed) : toUtf8(cluster, length));
    }
    ubrk_close(it);
    return out;
}

std::string StringUtils::lowercased(const std::string& text) {
    const std::u16string u = toUtf16(text);
    if (u.empty()) return text;
    UErrorCode status = U_ZERO_ERROR;
    const int32_t needed = u_strToLower(nullptr, 0, u.data(), static_cast<int32_t>(u.size()), "", &status);
    std::u16string out(static_cast<std::size_t>(std::max(needed, 0)), u'\0');
    status = U_ZERO_ERROR;
    u_strToLower(out.data(), needed, u.data(), static_cast<int32_t>(u.size()), "", &status);
    if (U_FAILURE(status)) return text;
    return toUtf8(out.data(), needed);
}

std::string StringUtils::uppercased(const std::string& text) {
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

std::string StringUtils::nfc(const std::string& text) {
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* normalizer = unorm2_getNFCInstance(&status);
    return normalize(text, status, normalizer);
}

std::string StringUtils::nfd(const std::string& text) {
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* normalizer = unorm2_getNFDInstance(&status);
    return normalize(text, status, normalizer);
}

std::string StringUtils::nfkc(const std::string& text) {
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* normalizer = unorm2_getNFKCInstance(&status);
    return normalize(text, status, normalizer);
}

std::string StringUtils::replacingAll(std::string_view text, std::string_view from, std::string_view to) {
    return replaced(text, from, to);
}

std::u32string StringUtils::replacingAll(std::u32string_view text, std::u32string_view from, std::u32string_view to) {
    return replaced(text, from, to);
}

std::vector<std::string> StringUtils::graphemes(const std::string& text) {
    std::vector<std::string> out;
    const std::u16string u = toUtf16(text);
    if (u.empty()) return out;
    UErrorCode status = U_ZERO_ERROR;
    UBreakIterator* it = ubrk_open(UBRK_CHARACTER, "", u.data(), static_cast<int32_t>(u.size()), &status);
    if (U_FAILURE(status) || !it) {
        if (it) ubrk_close(it);
        return out;
    }
    for (int32_t start = ubrk_first(it), end = ubrk_next(it); end != UBRK_DONE; start = end, end = ubrk_next(it))
        out.push_back(toUtf8(u.data() + start, end - start));
    ubrk_close(it);
    return out;
}

std::string StringUtils::uppercasingFirstCharacter(const std::string& text) {
    const std::u16string u = toUtf16(text);
    if (u.empty()) return text;
    UErrorCode status = U_ZERO_ERROR;
    UBreakIterator* it = ubrk_open(UBRK_CHARACTER, "", u.data(), static_cast<int32_t>(u.size()), &status);
    if (U_FAILURE(status) || !it) {
        if (it) ubrk_close(it);
        return text;
    }
    ubrk_first(it);
    const int32_t end = ubrk_next(it);
    ubrk_close(it);
    if (end == UBRK_DONE) return text;
    status = U_ZERO_ERROR;
    const int32_t needed = u_strToUpper(nullptr, 0, u.data(), end, "", &status);
    std::u16string upper(static_cast<std::size_t>(std::max(needed, 0)), u'\0');
    status = U_ZERO_ERROR;
    u_strToUpper(upper.data(), needed, u.data(), end, "", &status);
    if (U_FAILURE(status)) return text;
    return toUtf8(upper.data(), needed) + toUtf8(u.data() + end, static_cast<int32_t>(u.size()) - end);
}

bool StringUtils::containsAlphanumerics(const std::string& text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        if (c < 0) continue;
        if (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) return true;
    }
    return false;
}

int StringUtils::levenshteinDistance(const std::string& a, const std::string& b) {
    return levenshteinDistance(canonicalGraphemes(a), canonicalGraphemes(b));
}

}  // namespace vocalith
