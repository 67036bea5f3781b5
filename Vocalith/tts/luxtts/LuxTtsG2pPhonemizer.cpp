// The outer loop of the LuxTTS conversion: raw tokens, items, clauses and the output string.
#include <string_view>

#include "tavro/Trim.hpp"
#include "tts/luxtts/LuxTtsEnglishNormalizer.hpp"
#include "tts/luxtts/LuxTtsG2p.hpp"
#include "tts/luxtts/LuxTtsText.hpp"

namespace vocalith {

namespace {

using namespace luxtts_text;

bool isClausePunct(std::string_view c) {
    return c == "," || c == "." || c == "!" || c == "?" || c == ";" || c == ":";
}

bool isQuoteOrBracket(std::string_view c) {
    return c == "\"" || c == "'" || c == "(" || c == ")" || c == "[" || c == "]" || c == "\u00AB" || c == "\u00BB";
}

bool isAsciiLetter(char32_t c) { return c <= 0x7F && isLetterOrMark(c); }

struct Unit {
    std::optional<LuxTtsG2p::Item> item;
    std::optional<std::string> punct;
    std::size_t start = 0;
    std::size_t end = 0;
};

bool startsWithLetter(const std::string& text) {
    const std::u32string s = scalars(text);
    return !s.empty() && isLetterOrMark(s.front());
}

bool startsWithDigit(const std::string& text) {
    const std::u32string s = scalars(text);
    return !s.empty() && isDecimalDigit(s.front());
}

// Words, hyphen compounds and punctuation of the raw tokens, with where each stands.
std::vector<Unit> itemUnits(const std::vector<LuxTtsG2p::RawToken>& tokens) {
    std::vector<Unit> units;
    for (std::size_t i = 0; i < tokens.size();) {
        const LuxTtsG2p::RawToken& t = tokens[i];
        const bool letter = startsWithLetter(t.text);
        if (!letter && !startsWithDigit(t.text)) {
            units.push_back({std::nullopt, t.text, t.start, t.end});
            ++i;
            continue;
        }
        if (letter) {
            // Parts joined by hyphens with nothing in between form one compound.
            std::vector<std::string> parts{t.text};
            std::size_t last = i;
            while (last + 2 < tokens.size() && tokens[last + 1].text == "-" &&
                   tokens[last + 1].start == tokens[last].end && tokens[last + 2].start == tokens[last + 1].end &&
                   startsWithLetter(tokens[last + 2].text)) {
                parts.push_back(tokens[last + 2].text);
                last += 2;
            }
            if (last > i) {
                units.push_back({LuxTtsG2p::Item::hyph(std::move(parts)), std::nullopt, t.start, tokens[last].end});
                i = last + 1;
                continue;
            }
        }
        units.push_back({LuxTtsG2p::Item::word(t.text), std::nullopt, t.start, t.end});
        ++i;
    }
    return units;
}

// The pieces as one string, white space runs folded and both ends trimmed.
std::string joinedPieces(const std::vector<std::string>& pieces) {
    std::string out;
    for (const std::string& p : pieces) out += p;
    while (out.find("  ") != std::string::npos) replaceAll(out, "  ", " ");
    return std::string(tavro::trimmedAscii(out, " \t"));
}


}  // namespace

std::vector<LuxTtsG2p::RawToken> LuxTtsG2p::rawTokens(const std::string& text) {
    const std::u32string scalarText = scalars(text);
    std::vector<RawToken> tokens;
    std::size_t start = 0;
    while (start < scalarText.size()) {
        const char32_t scalar = scalarText[start];
        if (isSpaceOrNewline(scalar)) {
            ++start;
            continue;
        }
        std::size_t end = start + 1;
        if (isAsciiLetter(scalar)) {
            while (end < scalarText.size() && (isAsciiLetter(scalarText[end]) || scalarText[end] == U'\'')) ++end;
        } else if (isDecimalDigit(scalar)) {
            while (end < scalarText.size() && isDecimalDigit(scalarText[end])) ++end;
        }
        tokens.push_back({utf8(std::u32string_view(scalarText).substr(start, end - start)), start, end});
        start = end;
    }
    return tokens;
}

std::string LuxTtsG2p::phonemize(const std::string& text) const {
    return phonemizeNormalized(LuxTtsEnglishNormalizer::normalize(text));
}

std::string LuxTtsG2p::phonemizeNormalized(const std::string& text) const {
    const std::vector<RawToken> tokens = rawTokens(text);

    const std::vector<Unit> units = itemUnits(tokens);

    std::vector<Item> pending;
    std::vector<bool> breaks;
    bool pendingBreak = false;
    bool clauseInitial = true;
    std::vector<std::string> pieces;
    const auto flush = [&] {
        if (!pending.empty()) {
            std::string joined;
            for (const std::string& p : phonemizeClause(pending, clauseInitial, breaks)) {
                if (p.empty()) continue;
                if (!joined.empty()) joined += ' ';
                joined += p;
            }
            if (!joined.empty()) pieces.push_back(std::move(joined));
        }
        pending.clear();
        breaks.clear();
        pendingBreak = false;
    };

    for (std::size_t u = 0; u < units.size(); ++u) {
        const Unit& unit = units[u];
        if (unit.item) {
            pending.push_back(*unit.item);
            breaks.push_back(pendingBreak);
            pendingBreak = false;
            continue;
        }
        std::string c = *unit.punct;
        if (c == "\u2014" || c == "\u2013") c = ";";
        const bool attached =
            u > 0 && units[u - 1].end == unit.start && u + 1 < units.size() && units[u + 1].start == unit.end;
        if (isClausePunct(c) || c == "\u2026") {
            // Punctuation inside a token ("example.com", "a,b") is read, or ignored, in the same clause.
            if (attached && c == ".") {
                pending.push_back(Item::literal("d\u02C8\u0251\u02D0t"));
                breaks.push_back(false);
            } else if (attached && c == "!") {
                pending.push_back(Item::literal("\u02C8\u025Bkskl\u0259m\u02CCe\u026A\u0283\u0259n"));
                breaks.push_back(false);
            } else if (attached && c == ",") {
            } else if (attached && c == "?") {
                flush();
                clauseInitial = true;
            } else {
                flush();
                if (c != "\u2026") {
                    pieces.push_back(c);
                    if (c == "," || c == ";" || c == ":") pieces.emplace_back(" ");
                }
                clauseInitial = true;
            }
        } else if (isQuoteOrBracket(c) && !pending.empty()) {
            pendingBreak = true;
        }
    }
    flush();

    return joinedPieces(pieces);
}

}  // namespace vocalith
