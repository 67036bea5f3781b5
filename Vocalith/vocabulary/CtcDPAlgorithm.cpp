#include "vocabulary/CtcDPAlgorithm.hpp"

#include <algorithm>
#include <limits>

namespace vocalith {

namespace {

enum class SymbolKind { token, blank, wildcard };
struct ExpandedSymbol {
    SymbolKind kind;
    std::int64_t id = 0;
};

std::vector<ExpandedSymbol> buildExpandedSequence(const std::vector<std::int64_t>& tokens) {
    std::vector<ExpandedSymbol> out{{SymbolKind::blank}};
    for (std::int64_t id : tokens) {
        out.push_back(id == -1 ? ExpandedSymbol{SymbolKind::wildcard} : ExpandedSymbol{SymbolKind::token, id});
        out.push_back({SymbolKind::blank});
    }
    return out;
}

float divisorOf(const std::vector<std::int64_t>& tokens) {
    const auto count = CtcDPAlgorithm::nonWildcardCount(tokens);
    return count == 0 ? 1.0f : static_cast<float>(count);
}

}  // namespace

std::int64_t CtcDPAlgorithm::nonWildcardCount(const std::vector<std::int64_t>& tokens) {
    return std::count_if(tokens.begin(), tokens.end(), [](std::int64_t id) { return id != -1; });
}

CtcDPAlgorithm::Tables CtcDPAlgorithm::fillDPTable(const Matrix& logProbs, const std::vector<std::int64_t>& keyword,
                                                   std::int64_t blankId) {
    // T frames by N keyword tokens.
    const std::size_t frameCount = logProbs.size(), keywordLength = keyword.size();
    Tables tables{std::vector<std::vector<float>>(frameCount + 1, std::vector<float>(keywordLength + 1, unreachable)),
                  std::vector<std::vector<std::int64_t>>(frameCount + 1, std::vector<std::int64_t>(keywordLength + 1, 0)),
                  std::vector<std::vector<std::int64_t>>(frameCount + 1, std::vector<std::int64_t>(keywordLength + 1, 0))};
    for (auto& row : tables.dp) row[0] = 0.0f;
    if (keywordLength == 0) return tables;

    const auto symbols = buildExpandedSequence(keyword);
    const std::size_t stateCount = symbols.size();
    std::vector<std::vector<float>> score(frameCount + 1, std::vector<float>(stateCount, unreachable));
    std::vector<std::vector<std::int64_t>> start(frameCount + 1, std::vector<std::int64_t>(stateCount, 0));
    std::vector<std::vector<std::int64_t>> last(frameCount + 1, std::vector<std::int64_t>(stateCount, 0));
    for (std::size_t row = 0; row <= frameCount; ++row) {
        score[row][0] = 0.0f;
        start[row][0] = static_cast<std::int64_t>(row);
    }

    for (std::size_t row = 1; row <= frameCount; ++row) {
        const auto& frame = logProbs[row - 1];
        const auto column = [&](std::int64_t id, float outside) {
            return id >= 0 && static_cast<std::size_t>(id) < frame.size() ? frame[static_cast<std::size_t>(id)] : outside;
        };
        for (std::size_t state = 1; state < stateCount; ++state) {
            const ExpandedSymbol& symbol = symbols[state];
            float emission = 0.0f;
            if (symbol.kind == SymbolKind::token)
                emission = column(symbol.id, unreachable);
            else if (symbol.kind == SymbolKind::blank)
                emission = column(blankId, 0.0f);

            const float stay = score[row - 1][state];
            const float advance = score[row - 1][state - 1];
            float skip = unreachable;
            if (state >= 2) {
                const ExpandedSymbol& before = symbols[state - 2];
                bool allowed = false;
                if (symbol.kind == SymbolKind::token)
                    allowed = !(before.kind == SymbolKind::token && before.id == symbol.id);
                else if (symbol.kind == SymbolKind::wildcard)
                    allowed = before.kind != SymbolKind::wildcard;
                if (allowed) skip = score[row - 1][state - 2];
            }
            std::size_t source = state;
            float chosen = stay;
            if (advance > stay) {
                chosen = advance;
                source = state - 1;
                if (skip > advance) {
                    chosen = skip;
                    source = state - 2;
                }
            } else if (skip > stay) {
                chosen = skip;
                source = state - 2;
            }
            if (chosen <= cutoff) continue;  // stays unreachable
            score[row][state] = emission + chosen;
            start[row][state] = start[row - 1][source];
            last[row][state] = symbol.kind == SymbolKind::blank ? last[row - 1][source] : static_cast<std::int64_t>(row);
        }
    }

    for (std::size_t row = 0; row <= frameCount; ++row) {
        for (std::size_t k = 1; k <= keywordLength; ++k) {
            const std::size_t tokenState = 2 * k - 1, blankState = 2 * k;
            const std::size_t pick = score[row][blankState] > score[row][tokenState] ? blankState : tokenState;
            tables.dp[row][k] = score[row][pick];
            tables.backtrack[row][k] = start[row][pick];
            tables.lastMatch[row][k] = last[row][pick];
        }
    }
    return tables;
}

std::vector<CtcDPAlgorithm::Match> CtcDPAlgorithm::ctcWordSpotMultiple(const Matrix& logProbs,
                                                                     const std::vector<std::int64_t>& keyword,
                                                                     float minScore, bool mergeOverlap,
                                                                     std::int64_t blankId) {
    if (logProbs.empty() || keyword.empty()) return {};
    const std::size_t frameCount = logProbs.size(), keywordLength = keyword.size();
    if (frameCount < keywordLength) return {};
    const Tables tables = fillDPTable(logProbs, keyword, blankId);
    const float divisor = divisorOf(keyword);
    const auto value = [&](std::size_t row) { return tables.dp[row][keywordLength] / divisor; };

    std::vector<Match> reports;
    for (std::size_t row = keywordLength; row <= frameCount; ++row) {
        const float cur = value(row);
        const float prev = row > keywordLength ? value(row - 1) : unreachable;
        const float next = row < frameCount ? value(row + 1) : unreachable;
        if (prev <= cur && next < cur && cur >= minScore)
            reports.push_back({cur, tables.backtrack[row][keywordLength], tables.lastMatch[row][keywordLength]});
    }
    if (reports.empty()) {
        std::size_t bestRow = 0;
        float best = unreachable;
        for (std::size_t row = keywordLength; row <= frameCount; ++row) {
            if (value(row) > best) {
                best = value(row);
                bestRow = row;
            }
        }
        const Match match = bestRow == 0 ? Match{value(0) , 0, 0}
                                         : Match{best, tables.backtrack[bestRow][keywordLength], tables.lastMatch[bestRow][keywordLength]};
        if (match.score >= minScore) reports.push_back(match);
    }
    if (!mergeOverlap) return reports;

    std::stable_sort(reports.begin(), reports.end(),
                     [](const Match& lhs, const Match& rhs) { return lhs.startFrame < rhs.startFrame; });
    std::vector<Match> merged;
    for (const Match& report : reports) {
        if (!merged.empty() && merged.back().endFrame >= report.startFrame) {
            Match& kept = merged.back();
            const std::int64_t startFrame = kept.score < report.score ? report.startFrame : kept.startFrame;
            kept = {std::max(kept.score, report.score), startFrame, std::max(kept.endFrame, report.endFrame)};
        } else {
            merged.push_back(report);
        }
    }
    return merged;
}

CtcDPAlgorithm::Match CtcDPAlgorithm::ctcWordSpotConstrained(const Matrix& logProbs,
                                                             const std::vector<std::int64_t>& keyword,
                                                             std::int64_t searchStartFrame,
                                                             std::int64_t searchEndFrame, std::int64_t blankId) {
    const float negInf = -std::numeric_limits<float>::infinity();
    const std::int64_t frameCount = static_cast<std::int64_t>(logProbs.size());
    const std::int64_t start = std::max<std::int64_t>(searchStartFrame, 0);
    const std::int64_t end = std::min(frameCount, searchEndFrame);
    if (keyword.empty() || start >= end) return {negInf, start, start};
    const std::int64_t windowLength = end - start;
    const std::size_t keywordLength = keyword.size();
    if (windowLength < static_cast<std::int64_t>(keywordLength)) return {negInf, start, start};
    const Matrix window(logProbs.begin() + start, logProbs.begin() + end);
    const Tables tables = fillDPTable(window, keyword, blankId);
    std::size_t bestRow = 0;
    float best = unreachable;
    for (std::size_t row = keywordLength; row <= static_cast<std::size_t>(windowLength); ++row) {
        if (tables.dp[row][keywordLength] > best) {
            best = tables.dp[row][keywordLength];
            bestRow = row;
        }
    }
    if (bestRow == 0) best = tables.dp[0][keywordLength];
    const auto count = nonWildcardCount(keyword);
    const float scoreValue = count >= 1 ? best / static_cast<float>(count) : best;
    return {scoreValue, start + tables.backtrack[bestRow][keywordLength], start + tables.lastMatch[bestRow][keywordLength]};
}

}  // namespace vocalith
