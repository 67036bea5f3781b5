// Text side of the rescorer: normalization, similarity, word timings and UTF-8 word alignment.
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "runtime/StringUtils.hpp"
#include "tavro/Trim.hpp"
#include "vocabulary/VocabularyRescorer.hpp"

namespace vocalith {

namespace {

std::vector<UChar32> scalars(const std::string& text) {
    std::vector<UChar32> out;
    int32_t offset = 0;
    const int32_t length = static_cast<int32_t>(text.size());
    while (offset < length) {
        UChar32 scalar;
        U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), offset, length, scalar);
        out.push_back(scalar < 0 ? 0xFFFD : scalar);
    }
    return out;
}

void appendScalar(std::string& out, UChar32 c) {
    char buf[4];
    int32_t len = 0;
    UBool error = false;
    U8_APPEND(reinterpret_cast<uint8_t*>(buf), len, 4, c, error);
    if (!error) out.append(buf, static_cast<std::size_t>(len));
}

bool isLetterOrNumber(UChar32 c) { return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_N_MASK)) != 0; }

bool characterIsLetterOrNumber(const std::string& ch) {
    for (UChar32 c : scalars(ch))
        if (isLetterOrNumber(c)) return true;
    return false;
}

struct Chars {
    std::vector<std::string> chars;
    std::vector<std::size_t> offsets;  // byte offset of each character, plus the end
};

Chars splitCharacters(const std::string& text) {
    Chars out;
    out.chars = StringUtils::graphemes(text);
    std::size_t at = 0;
    for (const auto& c : out.chars) {
        out.offsets.push_back(at);
        at += c.size();
    }
    out.offsets.push_back(at);
    return out;
}

bool inSet(const std::string& ch, std::initializer_list<UChar32> members) {
    const auto sc = scalars(ch);
    return sc.size() == 1 && std::find(members.begin(), members.end(), sc[0]) != members.end();
}

const std::initializer_list<UChar32> kLeadingQuotes = {0x22, 0x201C, 0xAB, 0x2039, 0x300C, 0x300E};
const std::initializer_list<UChar32> kTrailingQuotes = {0x22, 0x201D, 0xBB, 0x203A, 0x300D, 0x300F};
const std::initializer_list<UChar32> kTrailingSentence = {0x2E, 0x2C, 0x3B, 0x2026, 0x3002, 0x3001, 0xFF1B};
const std::initializer_list<UChar32> kTechnical = {0x23, 0x2E, 0x40, 0x25, 0x26, 0x2A, 0x2F,
                                                   0x5C, 0x5F, 0x2D, 0x60, 0x27, 0x2019, 0x5E};

std::string fmt2(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    return buf;
}

}  // namespace

std::string VocabularyRescorer::normalizeForSimilarity(const std::string& text) {
    std::string out;
    bool lastWasSpace = true;
    for (UChar32 c : scalars(StringUtils::lowercased(text))) {
        const bool allowed = (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0 || c == 0x27 || c == 0x2D;
        if (allowed) {
            appendScalar(out, c);
            lastWasSpace = false;
        } else if (c == 0x20 || c == 0x09 || c == 0x0A) {
            if (!lastWasSpace && !out.empty()) {
                out.push_back(' ');
                lastWasSpace = true;
            }
        }
    }
    return std::string(tavro::trimmedWhiteSpace(out));
}

float VocabularyRescorer::stringSimilarity(const std::string& first, const std::string& second) {
    const std::string la = StringUtils::lowercased(first), lb = StringUtils::lowercased(second);
    const auto ca = StringUtils::graphemes(la), cb = StringUtils::graphemes(lb);
    const std::size_t longerLength = std::max(ca.size(), cb.size());
    if (longerLength == 0) return 1.0f;
    const int distance = StringUtils::levenshteinDistance(ca, cb);
    return 1.0f - static_cast<float>(distance) / static_cast<float>(longerLength);
}

std::vector<VocabularyRescorer::NormalizedForm> VocabularyRescorer::normalizedForms(
    const std::string& canonicalTerm, const std::vector<std::string>& aliases) {
    std::vector<std::pair<std::string, std::optional<std::string>>> entries{{canonicalTerm, std::nullopt}};
    for (const auto& a : aliases) entries.emplace_back(a, a);
    std::vector<NormalizedForm> out;
    std::set<std::string> seen;
    for (const auto& [text, alias] : entries) {
        std::string n = normalizeForSimilarity(text);
        if (n.empty() || !seen.insert(n).second) continue;
        std::int64_t words = 0;
        bool inWord = false;
        for (char ch : n) {
            if (ch == ' ') inWord = false;
            else if (!inWord) {
                inWord = true;
                ++words;
            }
        }
        out.push_back({std::move(n), words, alias});
    }
    return out;
}

std::vector<VocabularyRescorer::NormalizedForm> VocabularyRescorer::buildNormalizedForms(
    const CustomVocabularyTerm& term) const {
    std::vector<std::string> aliases;
    for (const auto& t : vocabulary_.terms)
        if (t.textLowercased == term.textLowercased && t.aliases)
            aliases.insert(aliases.end(), t.aliases->begin(), t.aliases->end());
    if (term.aliases) aliases.insert(aliases.end(), term.aliases->begin(), term.aliases->end());
    return normalizedForms(term.text, aliases);
}

std::set<std::string> VocabularyRescorer::buildVocabularyNormalizedSet() const {
    std::set<std::string> out;
    auto add = [&](const std::string& text) {
        std::string normalized = normalizeForSimilarity(text);
        if (!normalized.empty()) out.insert(std::move(normalized));
    };
    for (const auto& term : vocabulary_.terms) {
        add(term.text);
        if (term.aliases)
            for (const auto& alias : *term.aliases) add(alias);
    }
    return out;
}

bool VocabularyRescorer::isWordBoundary(const std::string& token) {
    return token.rfind("\u2581", 0) == 0 || token.rfind(" ", 0) == 0;
}

std::string VocabularyRescorer::stripWordBoundaryPrefix(const std::string& token) {
    if (token.rfind("\u2581", 0) == 0) return token.substr(3);
    if (token.rfind(" ", 0) == 0) return token.substr(1);
    return token;
}

std::vector<VocabularyRescorer::WordTiming> VocabularyRescorer::buildWordTimings(const std::vector<TokenTiming>& tokens) {
    std::vector<WordTiming> out;
    for (auto& w : groupPiecesIntoWords(tokens))
        out.push_back({std::move(w.word), w.startTime, w.endTime,
                       w.contiguous ? std::optional<IndexRange>(IndexRange{w.firstPiece, w.endPiece}) : std::nullopt});
    return out;
}

std::optional<std::pair<std::int64_t, double>> VocabularyRescorer::nearestWord(const std::vector<WordTiming>& words,
                                                                                double center) {
    if (words.empty()) return std::nullopt;
    std::int64_t best = 0;
    double bestDelta = std::abs((words[0].startTime + words[0].endTime) / 2 - center);
    for (std::size_t i = 1; i < words.size(); ++i) {
        const double d = std::abs((words[i].startTime + words[i].endTime) / 2 - center);
        if (d < bestDelta) {
            bestDelta = d;
            best = static_cast<std::int64_t>(i);
        }
    }
    return std::make_pair(best, bestDelta);
}

std::vector<std::int64_t> VocabularyRescorer::wordIndices(const std::vector<WordTiming>& words, double start,
                                                          double end, double fallbackRadius) const {
    if (words.empty() || start >= end) return {};
    std::vector<std::int64_t> collected;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (words[i].endTime < start) continue;
        if (words[i].startTime > end) break;
        collected.push_back(static_cast<std::int64_t>(i));
    }
    if (!collected.empty()) {
        std::vector<std::int64_t> run{collected[0]};
        for (std::size_t i = 1; i < collected.size() && collected[i] == run.back() + 1; ++i) run.push_back(collected[i]);
        return run;
    }
    const auto nearest = nearestWord(words, (start + end) / 2);
    const auto& word = words[static_cast<std::size_t>(nearest->first)].word;
    if (nearest->second <= fallbackRadius) {
        if (debugMode)
            logger_.debug("  [SPOTTER-RESCUE] detection " + fmt2(start) + "\u2013" + fmt2(end) +
                          "s overlaps no word; using nearest '" + word + "' (" + fmt2(nearest->second) + "s away)");
        return {nearest->first};
    }
    if (debugMode)
        logger_.debug("  [SPOTTER-RESCUE] detection " + fmt2(start) + "\u2013" + fmt2(end) +
                      "s overlaps no word; nearest '" + word + "' is " + fmt2(nearest->second) + "s away (> " +
                      fmt2(fallbackRadius) + "s), skipped");
    return {};
}

std::optional<IndexRange> VocabularyRescorer::tokenRange(const std::vector<std::int64_t>& indices,
                                                         const std::vector<WordTiming>& words) {
    if (indices.empty()) return std::nullopt;
    const auto n = static_cast<std::int64_t>(words.size());
    for (auto i : indices)
        if (i < 0 || i >= n) return std::nullopt;
    const auto& firstRange = words[static_cast<std::size_t>(indices[0])].tokenRange;
    if (!firstRange) return std::nullopt;
    IndexRange out = *firstRange;
    for (std::size_t k = 1; k < indices.size(); ++k) {
        if (indices[k] != indices[k - 1] + 1) return std::nullopt;
        const auto& r = words[static_cast<std::size_t>(indices[k])].tokenRange;
        if (!r || r->lower != out.upper) return std::nullopt;
        out.upper = r->upper;
    }
    return out;
}

std::optional<std::string> VocabularyRescorer::substring(const std::string& text, IndexRange r) {
    if (r.lower < 0 || r.lower > r.upper || r.upper > static_cast<std::int64_t>(text.size())) return std::nullopt;
    const auto chars = splitCharacters(text);
    auto onBoundary = [&](std::int64_t at) {
        return std::binary_search(chars.offsets.begin(), chars.offsets.end(), static_cast<std::size_t>(at));
    };
    if (!onBoundary(r.lower) || !onBoundary(r.upper)) return std::nullopt;
    return text.substr(static_cast<std::size_t>(r.lower), static_cast<std::size_t>(r.count()));
}

bool VocabularyRescorer::isDelimiterOnly(const std::string& slice) {
    for (UChar32 c : scalars(slice))
        if (isLetterOrNumber(c)) return false;
    return true;
}

bool VocabularyRescorer::isSafeLexicalBoundary(const std::string& ch) {
    if (characterIsLetterOrNumber(ch) || inSet(ch, kTechnical)) return true;
    bool symbol = false;
    for (UChar32 c : scalars(ch)) {
        const auto mask = U_GET_GC_MASK(c);
        if (mask & (U_GC_SM_MASK | U_GC_SC_MASK)) symbol = true;
        else if (!(mask & U_GC_M_MASK)) return false;
    }
    return symbol;
}

namespace {
std::optional<IndexRange> lexicalRangeInChars(const Chars& chars, std::size_t lo, std::size_t hi) {
    if (lo >= hi) return std::nullopt;
    while (lo < hi && inSet(chars.chars[lo], kLeadingQuotes)) ++lo;
    if (lo >= hi) return std::nullopt;
    while (hi > lo && (inSet(chars.chars[hi - 1], kTrailingQuotes) || inSet(chars.chars[hi - 1], kTrailingSentence))) --hi;
    if (lo >= hi) return std::nullopt;
    if (!VocabularyRescorer::isSafeLexicalBoundary(chars.chars[lo]) ||
        !VocabularyRescorer::isSafeLexicalBoundary(chars.chars[hi - 1]))
        return std::nullopt;
    return IndexRange{static_cast<std::int64_t>(chars.offsets[lo]), static_cast<std::int64_t>(chars.offsets[hi])};
}
}  // namespace

std::optional<IndexRange> VocabularyRescorer::lexicalUTF8Range(IndexRange range, const std::string& text) {
    if (!substring(text, range)) return std::nullopt;
    const auto chars = splitCharacters(text);
    const auto lo = static_cast<std::size_t>(
        std::lower_bound(chars.offsets.begin(), chars.offsets.end(), static_cast<std::size_t>(range.lower)) -
        chars.offsets.begin());
    const auto hi = static_cast<std::size_t>(
        std::lower_bound(chars.offsets.begin(), chars.offsets.end(), static_cast<std::size_t>(range.upper)) -
        chars.offsets.begin());
    return lexicalRangeInChars(chars, lo, hi);
}

std::vector<std::optional<IndexRange>> VocabularyRescorer::alignBaseWordsToUTF8Ranges(
    const std::string& baseText, const std::vector<std::string>& baseWords) {
    if (baseWords.empty()) return {};
    const std::vector<std::optional<IndexRange>> none(baseWords.size());
    for (const auto& w : baseWords)
        if (w.empty()) return none;
    const auto chars = splitCharacters(baseText);
    const std::size_t nChars = chars.chars.size();
    // Delimiter-only gaps: delimPrefix[k] counts letter/number characters before k.
    std::vector<std::size_t> alnumBefore(nChars + 1, 0);
    for (std::size_t k = 0; k < nChars; ++k)
        alnumBefore[k + 1] = alnumBefore[k] + (characterIsLetterOrNumber(chars.chars[k]) ? 1 : 0);
    auto gapClean = [&](std::size_t from, std::size_t to) { return alnumBefore[to] == alnumBefore[from]; };
    // Where word w occurs starting at character k, its end character; none otherwise.
    auto occursAt = [&](const std::string& w, std::size_t k) -> std::optional<std::size_t> {
        const std::size_t at = chars.offsets[k];
        if (baseText.compare(at, w.size(), w) != 0) return std::nullopt;
        const auto it = std::lower_bound(chars.offsets.begin(), chars.offsets.end(), at + w.size());
        if (it == chars.offsets.end() || *it != at + w.size()) return std::nullopt;
        return static_cast<std::size_t>(it - chars.offsets.begin());
    };
    // States (word, cursor) reachable from the start, level by level, so the search stays
    // polynomial however many places a punctuation word could take and needs no stack per word.
    const std::size_t nWords = baseWords.size();
    std::vector<std::vector<std::size_t>> cursors(nWords + 1);      // sorted, per word index
    std::vector<std::vector<std::vector<std::size_t>>> edges(nWords);  // per state: next-level states
    cursors[0] = {0};
    for (std::size_t wi = 0; wi < nWords; ++wi) {
        std::vector<std::vector<std::size_t>> ends(cursors[wi].size());
        std::vector<std::size_t> next;
        for (std::size_t si = 0; si < cursors[wi].size(); ++si) {
            const std::size_t cursor = cursors[wi][si];
            for (std::size_t k = cursor; k < nChars && gapClean(cursor, k); ++k)
                if (auto e = occursAt(baseWords[wi], k)) {
                    ends[si].push_back(*e);
                    next.push_back(*e);
                }
        }
        std::sort(next.begin(), next.end());
        next.erase(std::unique(next.begin(), next.end()), next.end());
        if (next.empty()) return none;
        for (auto& list : ends)
            for (auto& e : list)
                e = static_cast<std::size_t>(std::lower_bound(next.begin(), next.end(), e) - next.begin());
        cursors[wi + 1] = std::move(next);
        edges[wi] = std::move(ends);
    }
    // Count of complete alignments (capped at two) from each state, last word first.
    std::vector<std::vector<int>> counts(nWords + 1);
    for (const std::size_t cursor : cursors[nWords]) counts[nWords].push_back(gapClean(cursor, nChars) ? 1 : 0);
    for (std::size_t wi = nWords; wi-- > 0;) {
        counts[wi].assign(cursors[wi].size(), 0);
        for (std::size_t si = 0; si < cursors[wi].size(); ++si)
            for (const std::size_t e : edges[wi][si]) counts[wi][si] = std::min(2, counts[wi][si] + counts[wi + 1][e]);
    }
    if (counts[0][0] != 1) return none;
    // The one alignment: from each state the only way on that ends in a complete alignment.
    std::vector<std::optional<IndexRange>> out;
    std::size_t state = 0;
    for (std::size_t wi = 0; wi < nWords; ++wi) {
        const std::size_t cursor = cursors[wi][state];
        for (std::size_t k = cursor; k < nChars && gapClean(cursor, k); ++k) {
            const auto e = occursAt(baseWords[wi], k);
            if (!e) continue;
            const auto at = static_cast<std::size_t>(
                std::lower_bound(cursors[wi + 1].begin(), cursors[wi + 1].end(), *e) - cursors[wi + 1].begin());
            if (counts[wi + 1][at] != 1) continue;
            out.push_back(lexicalRangeInChars(chars, k, *e));
            state = at;
            break;
        }
    }
    return out;
}

std::optional<IndexRange> VocabularyRescorer::candidateBaseTextUTF8Range(
    IndexRange wordRange, const std::vector<std::optional<IndexRange>>& aligned, const std::string& baseText,
    const std::string& basePhrase) {
    if (wordRange.empty() || wordRange.lower < 0 || wordRange.upper > static_cast<std::int64_t>(aligned.size()))
        return std::nullopt;
    for (auto i = wordRange.lower; i < wordRange.upper; ++i)
        if (!aligned[static_cast<std::size_t>(i)]) return std::nullopt;
    const IndexRange r{aligned[static_cast<std::size_t>(wordRange.lower)]->lower,
                       aligned[static_cast<std::size_t>(wordRange.upper - 1)]->upper};
    const auto slice = substring(baseText, r);
    if (!slice || normalizeForSimilarity(*slice) != normalizeForSimilarity(basePhrase)) return std::nullopt;
    return r;
}

}  // namespace vocalith
