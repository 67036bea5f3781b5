#include "tts/textfront/SSMLTagParser.hpp"

#include <algorithm>

#include "tts/textfront/TextFrontText.hpp"

namespace vocalith {

namespace {
using textfront::Regex;

const Regex& phonemeElement() {
    static const Regex r(u"<phoneme\\s+([^>]+)>([^<]*)</phoneme>", true);
    return r;
}
const Regex& subElement() {
    static const Regex r(u"<sub\\s+([^>]+)>([^<]*)</sub>", true);
    return r;
}
const Regex& sayAsElement() {
    static const Regex r(u"<say-as\\s+([^>]+)>([^<]*)</say-as>", true);
    return r;
}

// The first value of the named attribute; either quote closes either.
std::optional<std::string> attribute(const std::u16string& attributes, std::u16string_view name) {
    const Regex pattern(u"\\b" + std::u16string(name) + u"\\s*=\\s*[\"']([^\"']*)[\"']", true);
    const auto m = pattern.firstMatch(attributes);
    if (!m) return std::nullopt;
    return textfront::toUtf8(m->group(attributes, 1));
}

// UTF-8 byte offset of every UTF-16 offset of `u` (one entry past the end).
std::vector<std::size_t> utf8Offsets(const std::u16string& u) {
    std::vector<std::size_t> offsets(u.size() + 1, 0);
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < u.size();) {
        offsets[i] = bytes;
        const char16_t c = u[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < u.size() && u[i + 1] >= 0xDC00 && u[i + 1] <= 0xDFFF) {
            offsets[i + 1] = std::string::npos;  // between the halves of a pair: no position of the text
            bytes += 4;
            i += 2;
            continue;
        }
        bytes += c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
        i += 1;
    }
    offsets[u.size()] = bytes;
    return offsets;
}
}  // namespace

std::vector<SSMLParsedTag> SSMLTagParser::parse(const std::string& text) {
    const std::u16string u = textfront::toUtf16(text);
    const std::vector<std::size_t> offsets = utf8Offsets(u);
    std::vector<SSMLParsedTag> tags;

    const auto collect = [&](const Regex& element, auto build) {
        for (const auto& m : element.allMatches(u)) {
            const std::size_t begin = offsets[static_cast<std::size_t>(m.start)];
            const std::size_t end = offsets[static_cast<std::size_t>(m.end)];
            if (begin == std::string::npos || end == std::string::npos) continue;
            const std::u16string attributes = m.group(u, 1);
            const std::string content = textfront::toUtf8(m.group(u, 2));
            if (auto type = build(attributes, content)) tags.push_back({std::move(*type), {begin, end}});
        }
    };
    collect(phonemeElement(), [](const std::u16string& a, const std::string& content) -> std::optional<SSMLParsedTag::TagType> {
        auto ph = attribute(a, u"ph");
        if (!ph) return std::nullopt;
        return SSMLParsedTag::Phoneme{attribute(a, u"alphabet").value_or("ipa"), std::move(*ph), content};
    });
    collect(subElement(), [](const std::u16string& a, const std::string& content) -> std::optional<SSMLParsedTag::TagType> {
        auto alias = attribute(a, u"alias");
        if (!alias) return std::nullopt;
        return SSMLParsedTag::Sub{std::move(*alias), content};
    });
    collect(sayAsElement(), [](const std::u16string& a, const std::string& content) -> std::optional<SSMLParsedTag::TagType> {
        auto kind = attribute(a, u"interpret-as");
        if (!kind) return std::nullopt;
        return SSMLParsedTag::SayAs{std::move(*kind), attribute(a, u"format"), content};
    });

    std::stable_sort(tags.begin(), tags.end(),
                     [](const SSMLParsedTag& a, const SSMLParsedTag& b) { return a.range.begin > b.range.begin; });
    return tags;
}

}  // namespace vocalith
