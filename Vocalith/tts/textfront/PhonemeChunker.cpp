#include "tts/textfront/PhonemeChunker.hpp"

#include <stdexcept>

#include "runtime/StringUtils.hpp"
#include "tavro/Trim.hpp"
#include "tts/textfront/TextFrontText.hpp"

namespace vocalith {

namespace {
std::string joined(const std::vector<std::string>& characters, std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = from; i < to; ++i) out += characters[i];
    return out;
}

void appendChunk(std::vector<std::string>& chunks, const std::vector<std::string>& characters, std::size_t from,
                 std::size_t to) {
    std::string piece(tavro::trimmedWhiteSpace(joined(characters, from, to)));
    if (!piece.empty()) chunks.push_back(std::move(piece));
}
}  // namespace

const PhonemeChunker::BoundarySet& PhonemeChunker::defaultBoundaryPunctuation() {
    static const BoundarySet set{",", ".", ";", ":", "!", "?", "\u2026", "\u2014"};
    return set;
}

std::vector<std::string> PhonemeChunker::chunk(const std::string& text, int maxLength,
                                               const BoundarySet& boundaryPunctuation) {
    if (maxLength < 1) throw std::invalid_argument("PhonemeChunker needs a maxLength of at least 1");
    const std::vector<std::string> characters = StringUtils::graphemes(text);
    const std::size_t n = characters.size(), limit = static_cast<std::size_t>(maxLength);
    std::vector<std::string> chunks;
    if (n == 0) return chunks;
    if (n <= limit) {
        appendChunk(chunks, characters, 0, n);
        return chunks;
    }
    const auto isWhitespace = [&](std::size_t i) { return textfront::isWhitespaceCharacter(characters[i]); };
    std::size_t cursor = 0;
    while (cursor < n && isWhitespace(cursor)) ++cursor;
    while (n - cursor > limit) {
        const std::size_t start = cursor, end = start + limit;
        std::size_t cut = end;
        for (std::size_t i = end - 1; i > start; --i) {
            if (isWhitespace(i) || boundaryPunctuation.count(characters[i])) {
                cut = i + 1;
                break;
            }
        }
        appendChunk(chunks, characters, start, cut);
        cursor = cut;
        while (cursor < n && isWhitespace(cursor)) ++cursor;
    }
    if (cursor < n) appendChunk(chunks, characters, cursor, n);
    return chunks;
}

}  // namespace vocalith
