#include "UnicodeText.hpp"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <vector>

#include "tavro/Trim.hpp"
#include "tavro/Utf8.hpp"

namespace vocalith_run::unicode {

namespace {

std::vector<char32_t> scalars(std::string_view text) {
    std::vector<char32_t> out;
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto n = static_cast<std::int32_t>(text.size());
    for (std::int32_t i = 0; i < n;) {
        UChar32 c = 0;
        U8_NEXT_OR_FFFD(s, i, n, c);
        out.push_back(static_cast<char32_t>(c));
    }
    return out;
}

std::string utf8(const std::vector<char32_t>& cps, std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = from; i < to; ++i) {
        char buf[4];
        std::int32_t len = 0;
        UBool error = false;
        U8_APPEND(reinterpret_cast<std::uint8_t*>(buf), len, 4, static_cast<UChar32>(cps[i]), error);
        if (!error) out.append(buf, static_cast<std::size_t>(len));
    }
    return out;
}

}  // namespace

std::string trimBlanks(std::string_view text) { return tavro::utf8::repaired(tavro::trimmedHorizontalSpace(text)); }

std::string lowercased(std::string_view text) {
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(out);
    return out;
}

std::string lettersMarksDigitsAndSpaces(std::string_view text) {
    std::vector<char32_t> kept;
    for (char32_t c : scalars(text)) {
        const auto mask = U_GET_GC_MASK(static_cast<UChar32>(c));
        if (c == U' ' || (mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0) kept.push_back(c);
    }
    return utf8(kept, 0, kept.size());
}

std::string canonical(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return std::string(text);
    const auto input = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    icu::UnicodeString normalized = nfc->normalize(input, status);
    if (U_FAILURE(status)) return std::string(text);
    std::string out;
    normalized.toUTF8String(out);
    return out;
}

}  // namespace vocalith_run::unicode
