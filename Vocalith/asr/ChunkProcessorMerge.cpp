// Joining adjacent window transcripts at their seams, and the clean-up passes over the joined list.
#include <algorithm>
#include <cmath>

#include <unicode/uchar.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "asr/ChunkProcessor.hpp"
#include "asr/PieceText.hpp"
#include "asr/SequenceMatcher.hpp"
#include "tavro/Utf8.hpp"

namespace vocalith {

namespace {

constexpr double kFrameSeconds = 0.08;

bool isWordInitialPiece(const std::string& piece) {
    return piece.starts_with("\u2581") || piece.starts_with(" ");
}

bool isPunctuationScalar(char32_t c) { return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_P_MASK) != 0; }
bool isHorizontalSpace(char32_t c) { return u_isblank(static_cast<UChar32>(c)) != 0; }

std::string dropLeadingMark(const std::string& piece) {
    if (piece.starts_with("\u2581")) return piece.substr(3);
    if (piece.starts_with(" ")) return piece.substr(1);
    return piece;
}

}  // namespace

std::string ChunkProcessor::lowercased(const std::string& text) {
    std::string out;
    icu::UnicodeString::fromUTF8(text).toLower(icu::Locale::getRoot()).toUTF8String(out);
    return out;
}

bool ChunkProcessor::isSpliceSafePiece(const std::string& piece) {
    for (char32_t c : tavro::utf8::toUtf32(piece)) {
        if ((U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_P_MASK | U_GC_S_MASK)) == 0) return false;
    }
    return true;
}

std::optional<std::set<int>> ChunkProcessor::spliceSafeTokenIds(const Vocabulary& vocabulary) {
    if (vocabulary.empty()) return std::nullopt;
    std::set<int> ids;
    for (const auto& [id, piece] : vocabulary) {
        if (!piece.empty() && (isWordInitialPiece(piece) || isSpliceSafePiece(piece))) ids.insert(id);
    }
    return ids;
}

std::optional<std::map<int, int>> ChunkProcessor::caseVariantCanonicalIds(const Vocabulary& vocabulary) {
    if (vocabulary.empty()) return std::nullopt;
    std::map<std::string, std::vector<int>> groups;
    for (const auto& [id, piece] : vocabulary) groups[lowercased(piece)].push_back(id);
    std::map<int, int> canonical;
    for (auto& [key, ids] : groups) {
        if (ids.size() < 2) continue;
        std::sort(ids.begin(), ids.end());
        int chosen = ids.front();
        for (int id : ids) {
            if (vocabulary.at(id) == key) {
                chosen = id;
                break;
            }
        }
        for (int id : ids) canonical[id] = chosen;
    }
    if (canonical.empty()) return std::nullopt;
    return canonical;
}

ChunkProcessor::TokenList ChunkProcessor::enforceMonotonicTimestamps(const TokenList& tokens) {
    TokenList out = tokens;
    for (std::size_t i = 1; i < out.size(); ++i) out[i].timestamp = std::max(out[i].timestamp, out[i - 1].timestamp);
    return out;
}

ChunkProcessor::TokenList ChunkProcessor::mergeChunks(const TokenList& left, const TokenList& right,
                                                      const std::optional<std::set<int>>& spliceSafe,
                                                      const std::optional<std::map<int, int>>& caseVariants) const {
    if (left.empty()) return right;
    if (right.empty()) return left;
    const double leftEndTime = (left.back().timestamp + 1) * kFrameSeconds;
    const double rightStartTime = right.front().timestamp * kFrameSeconds;
    if (leftEndTime <= rightStartTime) {
        TokenList out = left;
        out.insert(out.end(), right.begin(), right.end());
        return out;
    }

    std::vector<IndexedToken> overlapLeft;
    std::vector<IndexedToken> overlapRight;
    for (std::size_t i = 0; i < left.size(); ++i) {
        const double start = left[i].timestamp * kFrameSeconds;
        if (start + kFrameSeconds > rightStartTime - overlapSeconds) {
            overlapLeft.push_back({i, left[i], start, start + kFrameSeconds});
        }
    }
    for (std::size_t i = 0; i < right.size(); ++i) {
        const double start = right[i].timestamp * kFrameSeconds;
        if (start < leftEndTime + overlapSeconds) overlapRight.push_back({i, right[i], start, start + kFrameSeconds});
    }
    if (overlapLeft.size() < 2 || overlapRight.size() < 2) {
        return mergeByMidpoint(left, right, leftEndTime, rightStartTime, kFrameSeconds, spliceSafe);
    }

    const bool useVariants = caseVariants && !caseVariants->empty();
    const auto matches = [&](const IndexedToken& leftToken, const IndexedToken& rightToken) {
        bool same = leftToken.token.token == rightToken.token.token;
        if (!same && useVariants) {
            const auto leftVariant = caseVariants->find(leftToken.token.token);
            const auto rightVariant = caseVariants->find(rightToken.token.token);
            same = leftVariant != caseVariants->end() && rightVariant != caseVariants->end() &&
                   leftVariant->second == rightVariant->second;
        }
        return same && std::abs(leftToken.start - rightToken.start) < overlapSeconds / 2;
    };

    // Longest contiguous run of matching pairs; the first found wins among equals.
    std::vector<std::pair<std::size_t, std::size_t>> best;
    for (std::size_t i = 0; i < overlapLeft.size(); ++i) {
        for (std::size_t k = 0; k < overlapRight.size(); ++k) {
            if (!matches(overlapLeft[i], overlapRight[k])) continue;
            std::vector<std::pair<std::size_t, std::size_t>> run;
            for (std::size_t step = 0; i + step < overlapLeft.size() && k + step < overlapRight.size() &&
                                       matches(overlapLeft[i + step], overlapRight[k + step]);
                 ++step) {
                run.emplace_back(i + step, k + step);
            }
            if (run.size() > best.size()) best = std::move(run);
        }
    }
    if (best.size() >= overlapLeft.size() / 2) {
        return mergeUsingMatches(best, overlapLeft, overlapRight, left, right, spliceSafe);
    }
    const auto lcs = SequenceMatcher::findLongestCommonSubsequence(overlapLeft, overlapRight, matches);
    if (!lcs.empty()) {
        std::vector<std::pair<std::size_t, std::size_t>> pairs;
        for (const auto& match : lcs) pairs.emplace_back(match.leftStartIndex, match.rightStartIndex);
        return mergeUsingMatches(pairs, overlapLeft, overlapRight, left, right, spliceSafe);
    }
    return mergeByMidpoint(left, right, leftEndTime, rightStartTime, kFrameSeconds, spliceSafe);
}

ChunkProcessor::TokenList ChunkProcessor::mergeByMidpoint(const TokenList& left, const TokenList& right,
                                                          double leftEndTime, double rightStartTime,
                                                          double frameDuration,
                                                          const std::optional<std::set<int>>& spliceSafe) const {
    const double midpoint = (leftEndTime + rightStartTime) / 2;
    const auto firstAtOrAfter = [&](const TokenList& tokens) {
        std::size_t i = 0;
        while (i < tokens.size() && tokens[i].timestamp * frameDuration < midpoint) ++i;
        return i;
    };
    std::size_t cutLeft = firstAtOrAfter(left);
    std::size_t cutRight = firstAtOrAfter(right);
    if (spliceSafe) {
        if (cutLeft > 0 && cutLeft < left.size()) {
            while (cutLeft < left.size() && !spliceSafe->contains(left[cutLeft].token)) ++cutLeft;
        }
        std::size_t r = cutRight;
        while (r < right.size() && !spliceSafe->contains(right[r].token)) ++r;
        if (r < right.size()) cutRight = r;
    }
    TokenList out(left.begin(), left.begin() + static_cast<std::ptrdiff_t>(cutLeft));
    out.insert(out.end(), right.begin() + static_cast<std::ptrdiff_t>(cutRight), right.end());
    return out;
}

std::optional<std::size_t> ChunkProcessor::wordInitialIndex(const TokenList& tokens, std::size_t endingAt,
                                                            const std::set<int>& safeIds) {
    if (tokens.empty()) return std::nullopt;
    for (std::size_t i = std::min(endingAt, tokens.size() - 1) + 1; i-- > 0;) {
        if (safeIds.contains(tokens[i].token)) return i;
    }
    return std::nullopt;
}

bool ChunkProcessor::popSeamWord(TokenList& tokens, const std::set<int>& safeIds) {
    for (std::size_t i = tokens.size(); i-- > 0;) {
        if (safeIds.contains(tokens[i].token)) {
            tokens.erase(tokens.begin() + static_cast<std::ptrdiff_t>(i), tokens.end());
            return true;
        }
    }
    return false;
}

ChunkProcessor::TokenList ChunkProcessor::mergeUsingMatches(
    const std::vector<std::pair<std::size_t, std::size_t>>& matches, const std::vector<IndexedToken>& overlapLeft,
    const std::vector<IndexedToken>& overlapRight, const TokenList& left, const TokenList& right,
    const std::optional<std::set<int>>& spliceSafe) const {
    std::vector<std::pair<std::size_t, std::size_t>> full;
    for (const auto& [leftIndex, rightIndex] : matches)
        full.emplace_back(overlapLeft[leftIndex].index, overlapRight[rightIndex].index);
    const auto slice = [](const TokenList& list, std::size_t from, std::size_t to) {
        return TokenList(list.begin() + static_cast<std::ptrdiff_t>(std::min(from, list.size())),
                         list.begin() + static_cast<std::ptrdiff_t>(std::min(std::max(from, to), list.size())));
    };

    TokenList out = slice(left, 0, full.front().first);
    for (std::size_t matchIndex = 0; matchIndex < full.size(); ++matchIndex) {
        out.push_back(left[full[matchIndex].first]);
        if (matchIndex + 1 < full.size()) {
            const TokenList gapLeft = slice(left, full[matchIndex].first + 1, full[matchIndex + 1].first);
            const TokenList gapRight = slice(right, full[matchIndex].second + 1, full[matchIndex + 1].second);
            const TokenList& longer = gapRight.size() > gapLeft.size() ? gapRight : gapLeft;
            out.insert(out.end(), longer.begin(), longer.end());
        }
    }

    const std::size_t lastLeft = full.back().first;
    const std::size_t lastRight = full.back().second;
    const std::size_t firstUnmatched = lastRight + 1;
    if (firstUnmatched >= right.size()) return out;
    const auto append = [&](const TokenList& list, std::size_t from) {
        out.insert(out.end(), list.begin() + static_cast<std::ptrdiff_t>(from), list.end());
    };
    if (!spliceSafe || spliceSafe->contains(right[firstUnmatched].token)) {
        append(right, firstUnmatched);
        return out;
    }
    // The seam falls inside a word: take the whole word from the right window when it can.
    if (const auto wordStart = wordInitialIndex(right, lastRight, *spliceSafe)) {
        TokenList popped = out;
        if (popSeamWord(popped, *spliceSafe)) {
            out = std::move(popped);
            append(right, *wordStart);
            return out;
        }
    }
    if (lastLeft + 1 < left.size() && !spliceSafe->contains(left[lastLeft + 1].token)) {
        for (std::size_t i = lastLeft + 1; i < left.size() && !spliceSafe->contains(left[i].token); ++i) {
            out.push_back(left[i]);
        }
    }
    std::size_t safeStart = firstUnmatched;
    while (safeStart < right.size() && !spliceSafe->contains(right[safeStart].token)) ++safeStart;
    append(right, safeStart < right.size() ? safeStart : firstUnmatched);
    return out;
}

std::vector<ChunkProcessor::SeamSpan> ChunkProcessor::foldWindows(
    const std::vector<TokenList>& windows, const std::optional<std::set<int>>& spliceSafe,
    const std::optional<std::map<int, int>>& caseVariants, TokenList& merged) const {
    std::vector<SeamSpan> seams;
    merged.clear();
    for (const auto& window : windows) {
        if (!merged.empty() && !window.empty()) {
            const int lastLeft = merged.back().timestamp;
            const int firstRight = window.front().timestamp;
            seams.push_back({std::min(firstRight, lastLeft), std::max(firstRight, lastLeft + 1)});
        }
        merged = mergeChunks(merged, window, spliceSafe, caseVariants);
    }
    return seams;
}

ChunkProcessor::TokenList ChunkProcessor::collapseSeamWordDuplicates(
    const TokenList& tokens, const Vocabulary& vocabulary, const std::optional<std::vector<SeamSpan>>& seams) const {
    if (vocabulary.empty() || tokens.size() <= 1) return tokens;
    const int maxGapFrames = static_cast<int>(std::lround(overlapSeconds / kFrameSeconds));
    const auto pieceOf = [&](int id) -> std::string {
        const auto it = vocabulary.find(id);
        return it == vocabulary.end() ? std::string() : it->second;
    };

    std::vector<Word> words;
    for (const auto& entry : tokens) {
        if (words.empty() || isWordInitialPiece(pieceOf(entry.token))) {
            words.push_back({{}, {}, entry.timestamp, false});
        }
        words.back().tokens.push_back(entry);
    }
    for (auto& word : words) {
        std::string text;
        for (const auto& entry : word.tokens) text += dropLeadingMark(pieceOf(entry.token));
        std::u32string scalars = tavro::utf8::toUtf32(text);
        std::size_t coreStart = 0;
        std::size_t coreEnd = scalars.size();
        const auto trimmable = [](char32_t scalar) { return isPunctuationScalar(scalar) || isHorizontalSpace(scalar); };
        while (coreStart < coreEnd && trimmable(scalars[coreStart])) ++coreStart;
        while (coreEnd > coreStart && trimmable(scalars[coreEnd - 1])) --coreEnd;
        word.core = tavro::utf8::fromUtf32(scalars.substr(coreStart, coreEnd - coreStart));
        word.endsSentence = !scalars.empty() && (scalars.back() == U'.' || scalars.back() == U'?' ||
                                                 scalars.back() == U'!' || scalars.back() == U':');
    }

    // Only a pair that reaches into a seam is a seam duplicate; repeats inside a window are speech.
    const auto nearSeam = [&](const Word& previous, const Word& current) {
        if (!seams) return true;
        return std::any_of(seams->begin(), seams->end(), [&](const SeamSpan& seam) {
            return previous.startTimestamp <= seam.lastFrame && current.startTimestamp >= seam.firstFrame;
        });
    };

    std::vector<bool> kept(words.size(), true);
    std::optional<std::size_t> reference;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const Word& current = words[i];
        if (!reference) {
            reference = i;
            continue;
        }
        const Word& previous = words[*reference];
        const std::u32string pc = tavro::utf8::toUtf32(previous.core);
        const std::u32string cc = tavro::utf8::toUtf32(current.core);
        const bool differentWords = pc.empty() || cc.empty() || previous.core == current.core ||
                                    lowercased(previous.core) != lowercased(current.core) ||
                                    !u_isalpha(static_cast<UChar32>(cc.front())) || previous.endsSentence ||
                                    current.startTimestamp - previous.startTimestamp > maxGapFrames ||
                                    !nearSeam(previous, current);
        if (differentWords) {
            reference = i;
            continue;
        }
        if (current.core == lowercased(current.core) && previous.core != lowercased(previous.core)) {
            kept[*reference] = false;
            reference = i;
        } else {
            kept[i] = false;
        }
    }
    TokenList out;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (kept[i]) out.insert(out.end(), words[i].tokens.begin(), words[i].tokens.end());
    }
    return out;
}

}  // namespace vocalith
