#include "tts/supertonic3/Supertonic3TextChunker.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include <unicode/uchar.h>

#include "runtime/StringUtils.hpp"
#include "tavro/Trim.hpp"
#include "tts/textfront/UnicodeText.hpp"

namespace vocalith::Supertonic3TextChunker {

namespace {
constexpr std::array<std::u32string_view, 21> abbreviations{
    U"Dr.", U"Mr.", U"Mrs.", U"Ms.", U"Prof.", U"Sr.", U"Jr.", U"St.", U"Ave.", U"Rd.", U"Blvd.",
    U"Dept.", U"Inc.", U"Ltd.", U"Co.", U"Corp.", U"etc.", U"vs.", U"i.e.", U"e.g.", U"Ph.D."};

constexpr std::size_t kLongestAbbreviation = [] {
    std::size_t longest = 0;
    for (auto abbr : abbreviations) longest = std::max(longest, abbr.size());
    return longest;
}();

bool isSpace(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }
bool isHorizontalSpace(char32_t c) { return c == U'\t' || u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR; }

std::int64_t length(const std::string& s) { return static_cast<std::int64_t>(StringUtils::graphemes(s).size()); }

// Stretches around the matches of "\n\s*\n".
std::vector<std::string> splitParagraphs(const std::string& text) {
    const std::u32string t = UnicodeText::scalars(text);
    std::vector<std::string> out;
    std::size_t last = 0;
    bool matched = false;
    for (std::size_t i = 0; i < t.size();) {
        if (t[i] != U'\n') {
            ++i;
            continue;
        }
        std::size_t j = i + 1, lastNewline = std::u32string::npos;
        for (; j < t.size() && isSpace(t[j]); ++j)
            if (t[j] == U'\n') lastNewline = j;
        if (lastNewline == std::u32string::npos) {
            ++i;
            continue;
        }
        out.push_back(UnicodeText::utf8(std::u32string_view(t).substr(last, i - last)));
        last = lastNewline + 1;
        i = last;
        matched = true;
    }
    if (matched && last < t.size()) out.push_back(UnicodeText::utf8(std::u32string_view(t).substr(last)));
    if (out.empty()) out.push_back(text);
    return out;
}

// Sentences end at ". ", "! " or "? " (any white space run), except after an abbreviation.
std::vector<std::string> splitSentences(const std::string& text) {
    const std::u32string scalarText = UnicodeText::scalars(text);
    const std::u32string_view view(scalarText);
    std::vector<std::string> out;
    std::size_t start = 0;
    // The sentence's first character past its blanks, found once per sentence: after a run of
    // abbreviations the sentence is still open, and walking it again at each would cost its square.
    std::size_t firstCharacter = 0;
    bool firstCharacterFound = false;
    for (std::size_t i = 0; i + 1 < scalarText.size();) {
        const char32_t mark = scalarText[i];
        if ((mark != U'.' && mark != U'!' && mark != U'?') || !isSpace(scalarText[i + 1])) {
            ++i;
            continue;
        }
        std::size_t end = i + 1;
        while (end < scalarText.size() && isSpace(scalarText[end])) ++end;
        if (!firstCharacterFound) {
            firstCharacter = start;
            while (firstCharacter < i && isHorizontalSpace(scalarText[firstCharacter])) ++firstCharacter;
            firstCharacterFound = true;
        }
        std::size_t probeStart = std::min(firstCharacter, i), probeEnd = i;
        while (probeEnd > probeStart && isHorizontalSpace(scalarText[probeEnd - 1])) --probeEnd;
        // Only as much of the sentence as the longest abbreviation can end with.
        probeStart = std::max(probeStart, probeEnd - std::min(probeEnd, kLongestAbbreviation));
        std::u32string probe(view.substr(probeStart, probeEnd - probeStart));
        probe.push_back(mark);
        bool abbreviation = false;
        for (auto abbr : abbreviations)
            if (std::u32string_view(probe).ends_with(abbr)) abbreviation = true;
        if (!abbreviation) {
            out.push_back(UnicodeText::utf8(view.substr(start, end - start)));
            start = end;
            firstCharacterFound = false;
        }
        i = end;
    }
    if (start < scalarText.size()) out.push_back(UnicodeText::utf8(view.substr(start)));
    if (out.empty()) out.push_back(text);
    return out;
}

void packWords(const std::string& text, std::int64_t maxLen, std::vector<std::string>& chunks) {
    const std::u32string t = UnicodeText::scalars(text);
    std::vector<std::string> words;
    std::u32string word;
    for (char32_t c : t) {
        if (isSpace(c)) {
            if (!word.empty()) words.push_back(UnicodeText::utf8(word));
            word.clear();
        } else {
            word.push_back(c);
        }
    }
    if (!word.empty()) words.push_back(UnicodeText::utf8(word));
    std::string current;
    for (const auto& w : words) {
        if (!current.empty() && length(current) + length(w) + 1 > maxLen) {
            chunks.push_back(current);
            current.clear();
        }
        current = current.empty() ? w : current + " " + w;
    }
    if (auto rest = tavro::trimmedWhiteSpace(current); !rest.empty()) chunks.emplace_back(rest);
}

void packCommas(const std::string& text, std::int64_t maxLen, std::vector<std::string>& chunks) {
    std::vector<std::string> pieces;
    std::size_t from = 0;
    for (std::size_t at; (at = text.find(',', from)) != std::string::npos; from = at + 1)
        pieces.push_back(text.substr(from, at - from));
    pieces.push_back(text.substr(from));
    std::string current;
    for (const auto& raw : pieces) {
        const std::string piece(tavro::trimmedWhiteSpace(raw));
        if (piece.empty()) continue;
        const std::int64_t n = length(piece);
        if (n > maxLen) {
            if (auto c = tavro::trimmedWhiteSpace(current); !c.empty()) chunks.emplace_back(c);
            packWords(piece, maxLen, chunks);
            current.clear();
            continue;
        }
        if (!current.empty() && length(current) + n + 2 > maxLen) {
            chunks.push_back(current);
            current.clear();
        }
        current = current.empty() ? piece : current + ", " + piece;
    }
    if (auto c = tavro::trimmedWhiteSpace(current); !c.empty()) chunks.emplace_back(c);
}

void packSentences(const std::string& text, std::int64_t maxLen, std::vector<std::string>& chunks) {
    std::string current;
    for (const auto& raw : splitSentences(text)) {
        const std::string sentence(tavro::trimmedWhiteSpace(raw));
        if (sentence.empty()) continue;
        const std::int64_t n = length(sentence);
        if (n > maxLen) {
            if (auto c = tavro::trimmedWhiteSpace(current); !c.empty()) chunks.emplace_back(c);
            packCommas(sentence, maxLen, chunks);
            current.clear();
            continue;
        }
        if (!current.empty() && length(current) + n + 1 > maxLen) {
            chunks.push_back(current);
            current.clear();
        }
        current = current.empty() ? sentence : current + " " + sentence;
    }
    if (auto c = tavro::trimmedWhiteSpace(current); !c.empty()) chunks.emplace_back(c);
}
}  // namespace

std::vector<std::string> chunk(const std::string& text, std::int64_t maxLen) {
    std::vector<std::string> chunks;
    const std::string trimmed(tavro::trimmedWhiteSpace(text));
    if (trimmed.empty()) return chunks;
    for (const auto& raw : splitParagraphs(trimmed)) {
        const std::string paragraph(tavro::trimmedWhiteSpace(raw));
        if (paragraph.empty()) continue;
        if (length(paragraph) <= maxLen) chunks.push_back(paragraph);
        else packSentences(paragraph, maxLen, chunks);
    }
    return chunks;
}

}  // namespace vocalith::Supertonic3TextChunker
