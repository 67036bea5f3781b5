#include "tts/inflect/InflectSymbols.hpp"

#include <stdexcept>
#include <unordered_map>

#include "runtime/StringUtils.hpp"
#include "tavro/Trim.hpp"
#include "tavro/Utf8.hpp"
#include "tts/textfront/PhonemeChunker.hpp"
#include "tts/textfront/TextFrontText.hpp"

namespace vocalith::InflectSymbols {

namespace {

const std::vector<char32_t>& table() {
    static const std::vector<char32_t> all = [] {
        std::vector<char32_t> s{U'_'};
        for (char32_t c : {U';', U':', U',', U'.', U'!', U'?', U'\u00A1', U'\u00BF', U'\u2014', U'\u2026', U'"',
                           U'\u00AB', U'\u00BB', U'\u201C', U'\u201D', U' '})
            s.push_back(c);
        for (char32_t c = U'A'; c <= U'Z'; ++c) s.push_back(c);
        for (char32_t c = U'a'; c <= U'z'; ++c) s.push_back(c);
        for (char32_t c :
             {0x0251, 0x0250, 0x0252, 0x00E6, 0x0253, 0x0299, 0x03B2, 0x0254, 0x0255, 0x00E7, 0x0257, 0x0256, 0x00F0,
              0x02A4, 0x0259, 0x0258, 0x025A, 0x025B, 0x025C, 0x025D, 0x025E, 0x025F, 0x0284, 0x0261, 0x0260, 0x0262,
              0x029B, 0x0266, 0x0267, 0x0127, 0x0265, 0x029C, 0x0268, 0x026A, 0x029D, 0x026D, 0x026C, 0x026B, 0x026E,
              0x029F, 0x0271, 0x026F, 0x0270, 0x014B, 0x0273, 0x0272, 0x0274, 0x00F8, 0x0275, 0x0278, 0x03B8, 0x0153,
              0x0276, 0x0298, 0x0279, 0x027A, 0x027E, 0x027B, 0x0280, 0x0281, 0x027D, 0x0282, 0x0283, 0x0288, 0x02A7,
              0x0289, 0x028A, 0x028B, 0x2C71, 0x028C, 0x0263, 0x0264, 0x028D, 0x03C7, 0x028E, 0x028F, 0x0291, 0x0290,
              0x0292, 0x0294, 0x02A1, 0x0295, 0x02A2, 0x01C0, 0x01C1, 0x01C2, 0x01C3, 0x02C8, 0x02CC, 0x02D0, 0x02D1,
              0x02BC, 0x02B4, 0x02B0, 0x02B1, 0x02B2, 0x02B7, 0x02E0, 0x02E4, 0x02DE, 0x2193, 0x2191, 0x2192, 0x2197,
              0x2198, 0x0027, 0x0329, 0x0027, 0x1D7B})
            s.push_back(static_cast<char32_t>(c));
        return s;
    }();
    return all;
}

const std::unordered_map<char32_t, std::int32_t>& scalarToID() {
    static const std::unordered_map<char32_t, std::int32_t> map = [] {
        std::unordered_map<char32_t, std::int32_t> m;
        const auto& s = table();
        for (std::size_t i = 0; i < s.size(); ++i) m[s[i]] = static_cast<std::int32_t>(i);
        return m;
    }();
    return map;
}

std::string utf8(char32_t c) {
    std::string out;
    tavro::utf8::append(out, c);
    return out;
}

void appendChunk(std::vector<std::string>& chunks, const std::vector<std::string>& units, std::size_t from,
                 std::size_t to) {
    std::string piece;
    for (std::size_t i = from; i < to; ++i) piece += units[i];
    piece = std::string(tavro::trimmedWhiteSpace(piece));
    if (!piece.empty()) chunks.push_back(std::move(piece));
}

}  // namespace

const std::vector<char32_t>& symbols() { return table(); }

const std::vector<std::string>& symbolTexts() {
    static const std::vector<std::string> texts = [] {
        std::vector<std::string> out;
        for (char32_t c : table()) out.push_back(utf8(c));
        return out;
    }();
    return texts;
}

std::vector<std::int32_t> sequence(const std::string& phonemes) {
    const auto& map = scalarToID();
    std::vector<std::int32_t> ids;
    for (std::size_t i = 0; i < phonemes.size();) {
        const auto it = map.find(tavro::utf8::decodeAt(phonemes, i));  // broken bytes read as U+FFFD, no symbol
        if (it != map.end()) ids.push_back(it->second);
    }
    return ids;
}

std::vector<std::int32_t> intersperse(const std::vector<std::int32_t>& ids) {
    std::vector<std::int32_t> out;
    out.reserve(2 * ids.size() + 1);
    out.push_back(0);
    for (std::int32_t id : ids) {
        out.push_back(id);
        out.push_back(0);
    }
    return out;
}

std::size_t scalarCount(const std::string& text) { return tavro::utf8::scalarCount(text); }

std::vector<std::string> chunk(const std::string& phonemes, int maxScalars) {
    if (maxScalars < 1) throw std::invalid_argument("Inflect chunking needs a limit of at least 1");
    const std::size_t limit = static_cast<std::size_t>(maxScalars);
    // Characters as units, each weighed in scalars; one longer than the limit falls apart into scalars.
    std::vector<std::string> units;
    std::vector<std::size_t> weights;
    for (std::string& grapheme : StringUtils::graphemes(phonemes)) {
        const std::size_t weight = scalarCount(grapheme);
        if (weight > limit) {
            for (std::string& scalar : textfront::unicodeScalars(grapheme)) {
                units.push_back(std::move(scalar));
                weights.push_back(1);
            }
        } else {
            units.push_back(std::move(grapheme));
            weights.push_back(weight);
        }
    }
    const std::size_t unitCount = units.size();
    std::vector<std::size_t> suffix(unitCount + 1, 0);
    for (std::size_t i = unitCount; i-- > 0;) suffix[i] = suffix[i + 1] + weights[i];
    std::vector<std::string> chunks;
    if (suffix[0] <= limit) {
        appendChunk(chunks, units, 0, unitCount);
        return chunks;
    }
    const auto& boundaries = PhonemeChunker::defaultBoundaryPunctuation();
    const auto isWhitespace = [&](std::size_t unitIndex) { return textfront::isWhitespaceCharacter(units[unitIndex]); };
    std::size_t cursor = 0;
    while (cursor < unitCount && isWhitespace(cursor)) ++cursor;
    while (suffix[cursor] > limit) {
        const std::size_t start = cursor;
        std::size_t end = start, used = 0;
        while (end < unitCount && used + weights[end] <= limit) used += weights[end++];
        std::size_t cut = end;
        for (std::size_t i = end - 1; i > start; --i) {
            if (isWhitespace(i) || boundaries.count(units[i])) {
                cut = i + 1;
                break;
            }
        }
        appendChunk(chunks, units, start, cut);
        cursor = cut;
        while (cursor < unitCount && isWhitespace(cursor)) ++cursor;
    }
    if (cursor < unitCount) appendChunk(chunks, units, cursor, unitCount);
    return chunks;
}

}  // namespace vocalith::InflectSymbols
