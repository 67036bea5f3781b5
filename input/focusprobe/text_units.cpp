#include "text_units.hpp"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <memory>

namespace focusprobe::text {

namespace {
icu::UnicodeString toIcu(const std::string& s) { return icu::UnicodeString::fromUTF8(s); }

std::string toUtf8(const icu::UnicodeString& u) {
    std::string out;
    u.toUTF8String(out);
    return out;
}

std::unique_ptr<icu::BreakIterator> graphemes(const icu::UnicodeString& u) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) return nullptr;
    it->setText(u);
    return it;
}
}  // namespace

std::int64_t utf16Length(const std::string& s) { return toIcu(s).length(); }

std::string utf16Slice(const std::string& s, std::int64_t from, std::int64_t to) {
    const icu::UnicodeString u = toIcu(s);
    if (from < 0) from = 0;
    if (to > u.length()) to = u.length();
    if (to <= from) return {};
    icu::UnicodeString part(u, static_cast<int32_t>(from), static_cast<int32_t>(to - from));
    // toUTF8String writes U+FFFD for a lone surrogate.
    return toUtf8(part);
}

std::int64_t graphemeCount(const std::string& text) {
    const icu::UnicodeString units = toIcu(text);
    auto it = graphemes(units);
    if (!it) return units.countChar32();
    std::int64_t count = 0;
    for (int32_t boundary = it->next(); boundary != icu::BreakIterator::DONE; boundary = it->next()) ++count;
    return count;
}

std::string graphemePrefix(const std::string& text, std::int64_t count) {
    if (count <= 0) return {};
    const icu::UnicodeString units = toIcu(text);
    auto it = graphemes(units);
    if (!it) return text;
    int32_t end = 0;
    for (std::int64_t i = 0; i < count; ++i) {
        const int32_t boundary = it->next();
        if (boundary == icu::BreakIterator::DONE) return toUtf8(units);
        end = boundary;
    }
    return toUtf8(icu::UnicodeString(units, 0, end));
}

std::string lastGrapheme(const std::string& s) {
    const icu::UnicodeString u = toIcu(s);
    if (u.isEmpty()) return {};
    auto it = graphemes(u);
    if (!it) return toUtf8(icu::UnicodeString(u, u.moveIndex32(u.length(), -1)));
    it->last();
    const int32_t start = it->previous();
    return toUtf8(icu::UnicodeString(u, start == icu::BreakIterator::DONE ? 0 : start));
}

std::string lowercased(const std::string& s) {
    icu::UnicodeString u = toIcu(s);
    u.toLower(icu::Locale::getRoot());
    return toUtf8(u);
}

}  // namespace focusprobe::text
