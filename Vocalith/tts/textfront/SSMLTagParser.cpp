#include "tts/textfront/SSMLTagParser.hpp"

#include <unicode/uchar.h>

#include <algorithm>

#include "tavro/Utf8.hpp"
#include "tts/textfront/TextFrontText.hpp"

namespace vocalith {

namespace {
// The markup is read by hand in one pass: a backtracking matcher rescanned the rest of the text from
// every unclosed element, quadratic in the text's length.
constexpr std::size_t kSsmlNone = std::u16string::npos;

bool ssmlSpace(char16_t c) { return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE); }

bool ssmlWordCharacter(UChar32 c) {
    if (c == 0x200C || c == 0x200D || u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
    return (U_GET_GC_MASK(c) & (U_GC_M_MASK | U_GC_ND_MASK | U_GC_PC_MASK)) != 0;
}

// `name` (lowercase ASCII) at `at`, compared case-insensitively.
bool ssmlNameAt(const std::u16string& u, std::size_t at, std::u16string_view name) {
    if (at > u.size() || u.size() - at < name.size()) return false;
    for (std::size_t k = 0; k < name.size(); ++k)
        if (u_foldCase(u[at + k], U_FOLD_CASE_DEFAULT) != static_cast<UChar32>(name[k])) return false;
    return true;
}

// A word starts at `at` (which holds a word character): the character before it, combining
// marks skipped, is none or not a word character.
bool ssmlWordStartsAt(const std::u16string& u, std::size_t at) {
    std::size_t i = at;
    while (i > 0) {
        UChar32 c = u[i - 1];
        std::size_t width = 1;
        if (U16_IS_TRAIL(c) && i >= 2 && U16_IS_LEAD(u[i - 2])) {
            c = U16_GET_SUPPLEMENTARY(u[i - 2], u[i - 1]);
            width = 2;
        }
        if (!u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND)) return !ssmlWordCharacter(c);
        i -= width;
    }
    return true;
}

// The first position of `ch` at or after a position; the positions asked never decrease, so the
// whole text is searched once.
class SsmlNextChar {
public:
    SsmlNextChar(const std::u16string& text, std::u16string_view chars) : text_(text), chars_(chars) {}
    std::size_t from(std::size_t position) {
        if (!searched_ || (at_ != kSsmlNone && at_ < position)) {
            at_ = text_.find_first_of(chars_.data(), position, chars_.size());
            searched_ = true;
        }
        return at_;
    }

private:
    const std::u16string& text_;
    std::u16string_view chars_;
    std::size_t at_ = kSsmlNone;
    bool searched_ = false;
};

struct SsmlElementMatch {
    std::size_t begin, end;                   // the whole element
    std::size_t attributesBegin, attributesEnd;
    std::size_t contentBegin, contentEnd;
};

// Every `<name attributes>content</name>` left to right, none overlapping: at least one blank after
// the name, no '>' in the attributes, no '<' in the content.
std::vector<SsmlElementMatch> ssmlElements(const std::u16string& units, std::u16string_view name) {
    std::vector<SsmlElementMatch> out;
    SsmlNextChar nextGt(units, u">"), nextLt(units, u"<");
    const std::size_t unitCount = units.size();
    std::size_t at = 0;
    while ((at = units.find(u'<', at)) != kSsmlNone) {
        const std::size_t afterName = at + 1 + name.size();
        if (!ssmlNameAt(units, at + 1, name)) {
            ++at;
            continue;
        }
        std::size_t afterBlanks = afterName;
        while (afterBlanks < unitCount && ssmlSpace(units[afterBlanks])) ++afterBlanks;
        std::size_t attributesBegin = kSsmlNone, gt = kSsmlNone;
        if (afterBlanks > afterName && afterBlanks < unitCount) {
            if (units[afterBlanks] != u'>') {
                attributesBegin = afterBlanks;
                gt = nextGt.from(afterBlanks);
            } else if (afterBlanks - afterName >= 2) {
                attributesBegin = afterBlanks - 1;  // the last blank is the attributes
                gt = afterBlanks;
            }
        }
        if (gt == kSsmlNone) {
            ++at;
            continue;
        }
        const std::size_t lt = nextLt.from(gt + 1);
        if (lt == kSsmlNone || units.compare(lt, 2, u"</") != 0 || !ssmlNameAt(units, lt + 2, name) ||
            lt + 2 + name.size() >= unitCount || units[lt + 2 + name.size()] != u'>') {
            ++at;
            continue;
        }
        const std::size_t end = lt + 3 + name.size();
        out.push_back({at, end, attributesBegin, gt, gt + 1, lt});
        at = end;
    }
    return out;
}

// The first value of the named attribute; either quote closes either.
std::optional<std::string> attribute(const std::u16string& attributes, std::u16string_view name) {
    SsmlNextChar nextQuote(attributes, u"\"'");
    const std::size_t n = attributes.size();
    for (std::size_t p = 0; p < n; ++p) {
        if (!ssmlNameAt(attributes, p, name) || !ssmlWordStartsAt(attributes, p)) continue;
        std::size_t q = p + name.size();
        while (q < n && ssmlSpace(attributes[q])) ++q;
        if (q >= n || attributes[q] != u'=') continue;
        ++q;
        while (q < n && ssmlSpace(attributes[q])) ++q;
        if (q >= n || (attributes[q] != u'"' && attributes[q] != u'\'')) continue;
        const std::size_t close = nextQuote.from(q + 1);
        if (close == kSsmlNone) return std::nullopt;  // no later value can close either
        return textfront::toUtf8(std::u16string_view(attributes).substr(q + 1, close - q - 1));
    }
    return std::nullopt;
}

// UTF-8 byte offset of every UTF-16 offset of `units` (one entry past the end).
std::vector<std::size_t> utf8Offsets(const std::u16string& units) {
    std::vector<std::size_t> offsets(units.size() + 1, 0);
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < units.size();) {
        offsets[i] = bytes;
        const std::size_t at = i;
        const char32_t codePoint = tavro::utf8::decodeAt(std::u16string_view(units), i);
        if (i - at == 2) offsets[at + 1] = std::string::npos;  // between the halves of a pair: no position of the text
        bytes += tavro::utf8::utf8Length(codePoint);
    }
    offsets[units.size()] = bytes;
    return offsets;
}
}  // namespace

std::vector<SSMLParsedTag> SSMLTagParser::parse(const std::string& text) {
    const std::u16string units = textfront::toUtf16(text);
    const std::vector<std::size_t> offsets = utf8Offsets(units);
    std::vector<SSMLParsedTag> tags;

    const auto collect = [&](std::u16string_view name, auto build) {
        for (const auto& match : ssmlElements(units, name)) {
            const std::size_t begin = offsets[match.begin];
            const std::size_t end = offsets[match.end];
            if (begin == std::string::npos || end == std::string::npos) continue;
            const std::u16string attributes =
                units.substr(match.attributesBegin, match.attributesEnd - match.attributesBegin);
            const std::string content =
                textfront::toUtf8(std::u16string_view(units).substr(match.contentBegin, match.contentEnd - match.contentBegin));
            if (auto type = build(attributes, content)) tags.push_back({std::move(*type), {begin, end}});
        }
    };
    collect(u"phoneme", [](const std::u16string& attrs, const std::string& content) -> std::optional<SSMLParsedTag::TagType> {
        auto ph = attribute(attrs, u"ph");
        if (!ph) return std::nullopt;
        return SSMLParsedTag::Phoneme{attribute(attrs, u"alphabet").value_or("ipa"), std::move(*ph), content};
    });
    collect(u"sub", [](const std::u16string& attrs, const std::string& content) -> std::optional<SSMLParsedTag::TagType> {
        auto alias = attribute(attrs, u"alias");
        if (!alias) return std::nullopt;
        return SSMLParsedTag::Sub{std::move(*alias), content};
    });
    collect(u"say-as", [](const std::u16string& attrs, const std::string& content) -> std::optional<SSMLParsedTag::TagType> {
        auto kind = attribute(attrs, u"interpret-as");
        if (!kind) return std::nullopt;
        return SSMLParsedTag::SayAs{std::move(*kind), attribute(attrs, u"format"), content};
    });

    std::stable_sort(tags.begin(), tags.end(),
                     [](const SSMLParsedTag& lhs, const SSMLParsedTag& rhs) {
                         return lhs.range.begin > rhs.range.begin;
                     });
    return tags;
}

}  // namespace vocalith
