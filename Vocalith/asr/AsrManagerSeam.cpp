// Word-level reconciliation of a re-decoded window with the end of the previous window.
#include <algorithm>
#include <cstdlib>

#include <unicode/uchar.h>

#include "asr/AsrManager.hpp"
#include "asr/ChunkProcessor.hpp"
#include "asr/PieceText.hpp"
#include "tavro/Trim.hpp"
#include "tavro/Utf8.hpp"

namespace vocalith {

namespace {

bool isPunctuation(char32_t c) { return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_P_MASK) != 0; }

bool hasMarker(const std::string& piece) { return piece.starts_with("\u2581") || piece.starts_with(" "); }

std::u32string trimmed(std::u32string s, bool (*drop)(char32_t)) {
    std::size_t a = 0;
    std::size_t b = s.size();
    while (a < b && drop(s[a])) ++a;
    while (b > a && drop(s[b - 1])) --b;
    return s.substr(a, b - a);
}

// One leading mark removed, then spaces and tabs trimmed.
std::u32string coreOf(const std::string& piece) {
    std::string_view rest = piece;
    if (rest.starts_with("\u2581")) rest.remove_prefix(3);
    return tavro::utf8::toUtf32(tavro::trimmedHorizontalSpace(rest));
}

bool allPunctuation(const std::u32string& s) { return std::all_of(s.begin(), s.end(), isPunctuation); }

bool isJoiner(const std::string& piece) { return piece == "'" || piece == "\u2019" || piece == "-"; }

// The word rules applied from `a` on, as if a word had started just before it.
std::size_t extendWord(const std::vector<std::string>& pieces, std::size_t a) {
    while (a < pieces.size()) {
        const std::string& p = pieces[a];
        if (hasMarker(p)) break;
        const std::u32string core = coreOf(p);
        if (core.empty() || !allPunctuation(core)) {
            ++a;
            continue;
        }
        if (isJoiner(p) && a + 1 < pieces.size() && !hasMarker(pieces[a + 1])) {
            const std::u32string next = coreOf(pieces[a + 1]);
            if (next.empty() || !allPunctuation(next)) {
                a += 2;
                continue;
            }
        }
        break;
    }
    return std::min(a, pieces.size());
}

}  // namespace

bool AsrManager::isPunctuationPiece(const std::string& piece) {
    const std::u32string core = coreOf(piece);
    return !core.empty() && allPunctuation(core);
}

bool AsrManager::startsWordPiece(const std::vector<std::string>& pieces, std::size_t index) {
    const std::string& p = pieces[index];
    if (!hasMarker(p)) return false;
    if (!isPunctuationPiece(p)) return true;
    // A marked apostrophe or hyphen glued to the following piece starts that word.
    std::string bare = PieceText::removingWordMarks(p);
    std::string t(tavro::trimmedHorizontalSpace(bare));
    return (t == "'" || t == "\u2019" || t == "-") && index + 1 < pieces.size() && !hasMarker(pieces[index + 1]) &&
           !isPunctuationPiece(pieces[index + 1]);
}

std::size_t AsrManager::wordExtent(const std::vector<std::string>& pieces, std::size_t from) {
    return extendWord(pieces, from + 1);
}

std::string AsrManager::wordCore(const std::vector<std::string>& pieces, std::size_t from, std::size_t to) {
    std::string joined;
    for (std::size_t i = from; i < std::min(to, pieces.size()); ++i) joined += pieces[i];
    std::u32string s;
    for (char32_t c : tavro::utf8::toUtf32(ChunkProcessor::lowercased(PieceText::replacingWordMarks(joined)))) {
        s.push_back(c == U'\u2019' ? U'\'' : c);
    }
    return tavro::utf8::fromUtf32(trimmed(std::move(s), [](char32_t c) {
        return u_isUWhiteSpace(static_cast<UChar32>(c)) || isPunctuation(c);
    }));
}

std::vector<AsrManager::WordEntry> AsrManager::words(const std::vector<std::string>& pieces,
                                                     const std::vector<int>& timestamps, std::size_t upTo) {
    std::vector<WordEntry> out;
    const std::size_t n = std::min({pieces.size(), upTo, timestamps.size()});
    for (std::size_t i = 0; i < n;) {
        if (!startsWordPiece(pieces, i)) {
            ++i;
            continue;
        }
        const std::size_t e = std::min(wordExtent(pieces, i), n);
        out.push_back({wordCore(pieces, i, e), timestamps[i]});
        i = e;
    }
    return out;
}

std::vector<std::string> AsrManager::firstWordPieces(const std::vector<std::string>& pieces) {
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (startsWordPiece(pieces, i)) {
            return {pieces.begin() + static_cast<std::ptrdiff_t>(i),
                    pieces.begin() + static_cast<std::ptrdiff_t>(wordExtent(pieces, i))};
        }
    }
    return {};
}

std::size_t AsrManager::seamContextStart(const std::vector<int>& previousTokens, std::size_t reach) const {
    std::lock_guard lock(mutex_);
    // What the seam reads of the previous tokens: the trailing word (from the last piece with a
    // mark that is not the first), the fifteen tokens before it (the overlap search) and the words
    // and tokens whose frames can match the window's; a start at a piece with a mark gives the
    // words from there on exactly as the whole list does, since no word runs across such a piece.
    const auto pieceAt = [&](std::size_t i) -> const std::string& {
        static const std::string none;
        const auto it = vocabulary_.find(previousTokens[i]);
        return it == vocabulary_.end() ? none : it->second;
    };
    constexpr std::size_t overlapSearch = 15;
    std::optional<std::size_t> trailing;
    for (std::size_t i = previousTokens.size(); i-- > 1;) {
        if (hasMarker(pieceAt(i))) {
            trailing = i;
            break;
        }
    }
    if (!trailing || *trailing < overlapSearch) return 0;
    std::size_t start = std::min(reach, *trailing - overlapSearch);
    while (start > 0 && !hasMarker(pieceAt(start))) --start;
    return start;
}

std::optional<std::size_t> AsrManager::trailingWordStartIndex(const std::vector<std::string>& pieces) {
    for (std::size_t i = pieces.size(); i-- > 0;) {
        if (hasMarker(pieces[i])) return i >= 1 ? std::optional<std::size_t>(i) : std::nullopt;
    }
    return std::nullopt;
}

AsrManager::RedecodePlan AsrManager::redecodePlan(bool redecode, const std::vector<int>& previousTokens,
                                                  const std::optional<std::vector<int>>& previousTokenTimestamps,
                                                  int globalFrameOffset, std::optional<int> lastWordStartFrame) {
    if (!redecode || !previousTokenTimestamps || previousTokens.empty()) return {};
    int w = 0;
    if (lastWordStartFrame) {
        w = *lastWordStartFrame;
    } else if (!previousTokenTimestamps->empty()) {
        w = *std::max_element(previousTokenTimestamps->begin(), previousTokenTimestamps->end());
    }
    return {0, std::max(0, w - globalFrameOffset - 5)};
}

namespace {

// The two sides of a final-window seam (frames global): the previous window's tokens P, frames PT
// and pieces PP with its trailing word from t (frame t0, last frame tEnd), the current window's C,
// CT and CP; J is the jitter and F the tolerance in frames.
struct SeamSides {
    const std::vector<int>& P;
    const std::vector<int>& PT;
    const std::vector<std::string>& PP;
    const std::vector<int>& C;
    const std::vector<int>& CT;
    const std::vector<std::string>& CP;
    std::size_t t;
    int J;
    int F;
    std::size_t m = P.size();
    std::size_t n = C.size();
    int t0 = PT[t];
    int tEnd = PT[m - 1];

    // Unmarked punctuation at or before the trailing word's frame belongs to what came before.
    bool leadingPunctuation(std::size_t d) const {
        return AsrManager::isPunctuationPiece(CP[d]) && !AsrManager::startsWordPiece(CP, d) && CT[d] <= t0;
    }
};

// Past the current window's leading words that the previous window already had before its
// trailing word, at about the same frames.
std::size_t skipKnownLeadingWords(const SeamSides& s, std::size_t d) {
    const std::vector<AsrManager::WordEntry> earlier = AsrManager::words(s.PP, s.PT, s.t);
    while (d < s.n) {
        if (s.leadingPunctuation(d)) {
            ++d;
            continue;
        }
        if (!AsrManager::startsWordPiece(s.CP, d)) break;
        const std::size_t e = AsrManager::wordExtent(s.CP, d);
        const std::string c = AsrManager::wordCore(s.CP, d, e);
        const int frame = s.CT[d];
        if (frame > s.t0 + s.J || c.empty() ||
            std::none_of(earlier.begin(), earlier.end(), [&](const AsrManager::WordEntry& w) {
                return w.core == c && std::abs(w.frame - frame) <= s.F;
            })) {
            break;
        }
        d = e;
    }
    return d;
}

// Past the current window's repeat of the kept trailing word (and of its closing punctuation),
// unless the withheld tokens show that word was heard before.
std::size_t skipRepeatedTrailingWord(const SeamSides& s, std::size_t wordStart, const std::string& tail,
                                     const std::vector<std::string>& suppressedPieces,
                                     const std::vector<int>& suppressedTimestamps, std::size_t d) {
    std::vector<AsrManager::WordEntry> suppressed;
    if (suppressedPieces.size() == suppressedTimestamps.size()) {
        suppressed = AsrManager::words(suppressedPieces, suppressedTimestamps, suppressedPieces.size());
    }
    const bool heardBefore = std::any_of(suppressed.begin(), suppressed.end(), [&](const AsrManager::WordEntry& w) {
        return w.core == tail && std::abs(w.frame - s.t0) <= s.F;
    });
    if (heardBefore || std::abs(s.CT[wordStart] - s.t0) > s.F) return d;
    d = AsrManager::wordExtent(s.CP, wordStart);
    const auto closing = [&](std::size_t i) {
        return AsrManager::isPunctuationPiece(s.CP[i]) && !AsrManager::startsWordPiece(s.CP, i);
    };
    if (AsrManager::isPunctuationPiece(s.PP[s.m - 1]) && d < s.n && closing(d)) {
        while (d < s.n && closing(d)) ++d;
    }
    return d;
}

// Past the current window's leading tokens that echo the first `keptCount` previous tokens.
std::size_t skipEchoedTokens(const SeamSides& s, std::size_t keptCount, std::size_t d) {
    const int lastKept = keptCount > 0 ? s.PT[keptCount - 1] : -1;
    while (d < s.n) {
        if (s.leadingPunctuation(d)) {
            ++d;
            continue;
        }
        if (keptCount == 0 || s.CT[d] > lastKept + s.J) break;
        const std::size_t e = AsrManager::startsWordPiece(s.CP, d) ? AsrManager::wordExtent(s.CP, d) : d + 1;
        bool echoes = true;
        for (std::size_t j = d; j < e && echoes; ++j) {
            bool found = false;
            for (std::size_t k = 0; k < keptCount && !found; ++k) {
                found = s.P[k] == s.C[j] && std::abs(s.PT[k] - s.CT[j]) <= s.F;
            }
            echoes = found;
        }
        if (!echoes) break;
        d = e;
    }
    return d;
}

}  // namespace

AsrManager::SeamDrops AsrManager::reconcileFinalWindowSeam(
    const std::vector<int>& P, const std::vector<int>& PT, int trailingWordStart, const std::vector<int>& C,
    const std::vector<int>& CT, const std::vector<std::string>& CP, const std::vector<std::string>& PP,
    const std::vector<std::string>& suppressedPieces, const std::vector<int>& suppressedTimestamps, int J, int F) {
    const std::size_t m = P.size();
    const std::size_t n = C.size();
    if (trailingWordStart < 1 || static_cast<std::size_t>(trailingWordStart) >= m || PT.size() != m ||
        PP.size() != m || CT.size() != n || CP.size() != n || n < 1) {
        return {};
    }
    const SeamSides sides{P, PT, PP, C, CT, CP, static_cast<std::size_t>(trailingWordStart), J, F};
    const std::size_t t = sides.t;
    const bool insideJitter = *std::max_element(CT.begin(), CT.end()) <= sides.tEnd + J;

    const std::size_t k0 = extendWord(CP, 0);
    std::size_t d = skipKnownLeadingWords(sides, k0);

    const std::string tail = wordCore(PP, t, m);
    const std::vector<std::string> rest(CP.begin() + static_cast<std::ptrdiff_t>(d), CP.end());
    const std::string first = wordCore(firstWordPieces(rest));
    std::optional<std::size_t> s;
    for (std::size_t i = d; i < n && !s; ++i) {
        if (startsWordPiece(CP, i)) s = i;
    }

    SeamDrops drops;
    if (s && !insideJitter && !tail.empty() && !first.empty() && tail != first && CT[*s] <= sides.tEnd + J &&
        (first.starts_with(tail) || k0 == 0 || CT[0] < sides.t0)) {
        drops.droppedPrevious = static_cast<int>(m - t);
    }
    const std::size_t keptCount = m - static_cast<std::size_t>(drops.droppedPrevious);
    if (drops.droppedPrevious == 0 && s && first == tail) {
        d = skipRepeatedTrailingWord(sides, *s, tail, suppressedPieces, suppressedTimestamps, d);
    }
    drops.droppedCurrent = static_cast<int>(skipEchoedTokens(sides, keptCount, d));
    return drops;
}

}  // namespace vocalith
