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

// The two sides of a final-window seam (frames global): the previous window's tokens with its
// trailing word, the current window's tokens; the jitter and the tolerance are in frames.
struct SeamSides {
    const std::vector<int>& previousTokens;          // P
    const std::vector<int>& previousFrames;          // PT
    const std::vector<std::string>& previousPieces;  // PP
    const std::vector<int>& currentTokens;           // C
    const std::vector<int>& currentFrames;           // CT
    const std::vector<std::string>& currentPieces;   // CP
    std::size_t trailingStart;                       // t
    int jitter;                                      // J
    int tolerance;                                   // F
    std::size_t previousCount = previousTokens.size();
    std::size_t currentCount = currentTokens.size();
    int trailingFrame = previousFrames[trailingStart];   // t0
    int lastFrame = previousFrames[previousCount - 1];  // tEnd

    // Unmarked punctuation at or before the trailing word's frame belongs to what came before.
    bool leadingPunctuation(std::size_t position) const {
        return AsrManager::isPunctuationPiece(currentPieces[position]) &&
               !AsrManager::startsWordPiece(currentPieces, position) && currentFrames[position] <= trailingFrame;
    }
};

// Past the current window's leading words that the previous window already had before its
// trailing word, at about the same frames.
std::size_t skipKnownLeadingWords(const SeamSides& sides, std::size_t position) {
    const std::vector<AsrManager::WordEntry> earlier =
        AsrManager::words(sides.previousPieces, sides.previousFrames, sides.trailingStart);
    while (position < sides.currentCount) {
        if (sides.leadingPunctuation(position)) {
            ++position;
            continue;
        }
        if (!AsrManager::startsWordPiece(sides.currentPieces, position)) break;
        const std::size_t wordEnd = AsrManager::wordExtent(sides.currentPieces, position);
        const std::string core = AsrManager::wordCore(sides.currentPieces, position, wordEnd);
        const int frame = sides.currentFrames[position];
        if (frame > sides.trailingFrame + sides.jitter || core.empty() ||
            std::none_of(earlier.begin(), earlier.end(), [&](const AsrManager::WordEntry& word) {
                return word.core == core && std::abs(word.frame - frame) <= sides.tolerance;
            })) {
            break;
        }
        position = wordEnd;
    }
    return position;
}

// Past the current window's repeat of the kept trailing word (and of its closing punctuation),
// unless the withheld tokens show that word was heard before.
std::size_t skipRepeatedTrailingWord(const SeamSides& sides, std::size_t wordStart, const std::string& tail,
                                     const std::vector<std::string>& suppressedPieces,
                                     const std::vector<int>& suppressedTimestamps, std::size_t position) {
    std::vector<AsrManager::WordEntry> suppressed;
    if (suppressedPieces.size() == suppressedTimestamps.size()) {
        suppressed = AsrManager::words(suppressedPieces, suppressedTimestamps, suppressedPieces.size());
    }
    const bool heardBefore =
        std::any_of(suppressed.begin(), suppressed.end(), [&](const AsrManager::WordEntry& word) {
            return word.core == tail && std::abs(word.frame - sides.trailingFrame) <= sides.tolerance;
        });
    if (heardBefore || std::abs(sides.currentFrames[wordStart] - sides.trailingFrame) > sides.tolerance) {
        return position;
    }
    position = AsrManager::wordExtent(sides.currentPieces, wordStart);
    const auto closing = [&](std::size_t i) {
        return AsrManager::isPunctuationPiece(sides.currentPieces[i]) &&
               !AsrManager::startsWordPiece(sides.currentPieces, i);
    };
    if (AsrManager::isPunctuationPiece(sides.previousPieces[sides.previousCount - 1]) &&
        position < sides.currentCount && closing(position)) {
        while (position < sides.currentCount && closing(position)) ++position;
    }
    return position;
}

// Past the current window's leading tokens that echo the first `keptCount` previous tokens.
std::size_t skipEchoedTokens(const SeamSides& sides, std::size_t keptCount, std::size_t position) {
    const int lastKept = keptCount > 0 ? sides.previousFrames[keptCount - 1] : -1;
    while (position < sides.currentCount) {
        if (sides.leadingPunctuation(position)) {
            ++position;
            continue;
        }
        if (keptCount == 0 || sides.currentFrames[position] > lastKept + sides.jitter) break;
        const std::size_t wordEnd = AsrManager::startsWordPiece(sides.currentPieces, position)
                                        ? AsrManager::wordExtent(sides.currentPieces, position)
                                        : position + 1;
        bool echoes = true;
        for (std::size_t j = position; j < wordEnd && echoes; ++j) {
            bool found = false;
            for (std::size_t k = 0; k < keptCount && !found; ++k) {
                found = sides.previousTokens[k] == sides.currentTokens[j] &&
                        std::abs(sides.previousFrames[k] - sides.currentFrames[j]) <= sides.tolerance;
            }
            echoes = found;
        }
        if (!echoes) break;
        position = wordEnd;
    }
    return position;
}

}  // namespace

AsrManager::SeamDrops AsrManager::reconcileFinalWindowSeam(
    const std::vector<int>& previousTokens, const std::vector<int>& previousTimestamps, int trailingWordStart,
    const std::vector<int>& currentTokens, const std::vector<int>& currentTimestamps,
    const std::vector<std::string>& currentPieces, const std::vector<std::string>& previousPieces,
    const std::vector<std::string>& suppressedPieces, const std::vector<int>& suppressedTimestamps, int jitterFrames,
    int frameTolerance) {
    const std::size_t previousCount = previousTokens.size();
    const std::size_t currentCount = currentTokens.size();
    if (trailingWordStart < 1 || static_cast<std::size_t>(trailingWordStart) >= previousCount ||
        previousTimestamps.size() != previousCount || previousPieces.size() != previousCount ||
        currentTimestamps.size() != currentCount || currentPieces.size() != currentCount || currentCount < 1) {
        return {};
    }
    const SeamSides sides{previousTokens,    previousTimestamps, previousPieces,
                          currentTokens,     currentTimestamps,  currentPieces,
                          static_cast<std::size_t>(trailingWordStart), jitterFrames, frameTolerance};
    const std::size_t trailingStart = sides.trailingStart;
    const bool insideJitter =
        *std::max_element(currentTimestamps.begin(), currentTimestamps.end()) <= sides.lastFrame + jitterFrames;

    const std::size_t continuationCount = extendWord(currentPieces, 0);  // k0
    std::size_t position = skipKnownLeadingWords(sides, continuationCount);  // D

    const std::string tail = wordCore(previousPieces, trailingStart, previousCount);
    const std::vector<std::string> rest(currentPieces.begin() + static_cast<std::ptrdiff_t>(position),
                                        currentPieces.end());
    const std::string first = wordCore(firstWordPieces(rest));
    std::optional<std::size_t> firstWordStart;
    for (std::size_t i = position; i < currentCount && !firstWordStart; ++i) {
        if (startsWordPiece(currentPieces, i)) firstWordStart = i;
    }

    SeamDrops drops;
    if (firstWordStart && !insideJitter && !tail.empty() && !first.empty() && tail != first &&
        currentTimestamps[*firstWordStart] <= sides.lastFrame + jitterFrames &&
        (first.starts_with(tail) || continuationCount == 0 || currentTimestamps[0] < sides.trailingFrame)) {
        drops.droppedPrevious = static_cast<int>(previousCount - trailingStart);
    }
    const std::size_t keptCount = previousCount - static_cast<std::size_t>(drops.droppedPrevious);
    if (drops.droppedPrevious == 0 && firstWordStart && first == tail) {
        position = skipRepeatedTrailingWord(sides, *firstWordStart, tail, suppressedPieces, suppressedTimestamps,
                                            position);
    }
    drops.droppedCurrent = static_cast<int>(skipEchoedTokens(sides, keptCount, position));
    return drops;
}

}  // namespace vocalith
