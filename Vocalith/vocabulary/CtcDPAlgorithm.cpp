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
    const std::size_t T = logProbs.size(), N = keyword.size();
    Tables tables{std::vector<std::vector<float>>(T + 1, std::vector<float>(N + 1, unreachable)),
                  std::vector<std::vector<std::int64_t>>(T + 1, std::vector<std::int64_t>(N + 1, 0)),
                  std::vector<std::vector<std::int64_t>>(T + 1, std::vector<std::int64_t>(N + 1, 0))};
    for (auto& row : tables.dp) row[0] = 0.0f;
    if (N == 0) return tables;

    const auto symbols = buildExpandedSequence(keyword);
    const std::size_t S = symbols.size();
    std::vector<std::vector<float>> score(T + 1, std::vector<float>(S, unreachable));
    std::vector<std::vector<std::int64_t>> start(T + 1, std::vector<std::int64_t>(S, 0));
    std::vector<std::vector<std::int64_t>> last(T + 1, std::vector<std::int64_t>(S, 0));
    for (std::size_t r = 0; r <= T; ++r) {
        score[r][0] = 0.0f;
        start[r][0] = static_cast<std::int64_t>(r);
    }

    for (std::size_t r = 1; r <= T; ++r) {
        const auto& frame = logProbs[r - 1];
        const auto column = [&](std::int64_t id, float outside) {
            return id >= 0 && static_cast<std::size_t>(id) < frame.size() ? frame[static_cast<std::size_t>(id)] : outside;
        };
        for (std::size_t s = 1; s < S; ++s) {
            const ExpandedSymbol& symbol = symbols[s];
            float emission = 0.0f;
            if (symbol.kind == SymbolKind::token)
                emission = column(symbol.id, unreachable);
            else if (symbol.kind == SymbolKind::blank)
                emission = column(blankId, 0.0f);

            const float stay = score[r - 1][s];
            const float advance = score[r - 1][s - 1];
            float skip = unreachable;
            if (s >= 2) {
                const ExpandedSymbol& before = symbols[s - 2];
                bool allowed = false;
                if (symbol.kind == SymbolKind::token)
                    allowed = !(before.kind == SymbolKind::token && before.id == symbol.id);
                else if (symbol.kind == SymbolKind::wildcard)
                    allowed = before.kind != SymbolKind::wildcard;
                if (allowed) skip = score[r - 1][s - 2];
            }
            std::size_t source = s;
            float chosen = stay;
            if (advance > stay) {
                chosen = advance;
                source = s - 1;
                if (skip > advance) {
                    chosen = skip;
                    source = s - 2;
                }
            } else if (skip > stay) {
                chosen = skip;
                source = s - 2;
            }
            if (chosen <= cutoff) continue;  // stays unreachable
            score[r][s] = emission + chosen;
            start[r][s] = start[r - 1][source];
            last[r][s] = symbol.kind == SymbolKind::blank ? last[r - 1][source] : static_cast<std::int64_t>(r);
        }
    }

    for (std::size_t r = 0; r <= T; ++r) {
        for (std::size_t k = 1; k <= N; ++k) {
            const std::size_t tokenState = 2 * k - 1, blankState = 2 * k;
            const std::size_t pick = score[r][blankState] > score[r][tokenState] ? blankState : tokenState;
            tables.dp[r][k] = score[r][pick];
            tables.backtrack[r][k] = start[r][pick];
            tables.lastMatch[r][k] = last[r][pick];
        }
    }
    return tables;
}

std::vector<CtcDPAlgorithm::Match> CtcDPAlgorithm::ctcWordSpotMultiple(const Matrix& logProbs,
                                                                     const std::vector<std::int64_t>& keyword,
                                                                     float minScore, bool mergeOverlap,
                                                                     std::int64_t blankId) {
    if (logProbs.empty() || keyword.empty()) return {};
    const std::size_t T = logProbs.size(), N = keyword.size();
    if (T < N) return {};
    const Tables tables = fillDPTable(logProbs, keyword, blankId);
    const float divisor = divisorOf(keyword);
    const auto value = [&](std::size_t r) { return tables.dp[r][N] / divisor; };

    std::vector<Match> reports;
    for (std::size_t r = N; r <= T; ++r) {
        const float cur = value(r);
        const float prev = r > N ? value(r - 1) : unreachable;
        const float next = r < T ? value(r + 1) : unreachable;
        if (prev <= cur && next < cur && cur >= minScore)
            reports.push_back({cur, tables.backtrack[r][N], tables.lastMatch[r][N]});
    }
    if (reports.empty()) {
        std::size_t bestRow = 0;
        float best = unreachable;
        for (std::size_t r = N; r <= T; ++r) {
            if (value(r) > best) {
                best = value(r);
                bestRow = r;
            }
        }
        const Match match = bestRow == 0 ? Match{value(0) , 0, 0}
                                         : Match{best, tables.backtrack[bestRow][N], tables.lastMatch[bestRow][N]};
        if (match.score >= minScore) reports.push_back(match);
    }
    if (!mergeOverlap) return reports;

    std::stable_sort(reports.begin(), reports.end(),
                     [](const Match& a, const Match& b) { return a.startFrame < b.startFrame; });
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
    const std::int64_t T = static_cast<std::int64_t>(logProbs.size());
    const std::int64_t start = std::max<std::int64_t>(searchStartFrame, 0);
    const std::int64_t end = std::min(T, searchEndFrame);
    if (keyword.empty() || start >= end) return {negInf, start, start};
    const std::int64_t W = end - start;
    const std::size_t N = keyword.size();
    if (W < static_cast<std::int64_t>(N)) return {negInf, start, start};
    const Matrix window(logProbs.begin() + start, logProbs.begin() + end);
    const Tables tables = fillDPTable(window, keyword, blankId);
    std::size_t bestRow = 0;
    float best = unreachable;
    for (std::size_t r = N; r <= static_cast<std::size_t>(W); ++r) {
        if (tables.dp[r][N] > best) {
            best = tables.dp[r][N];
            bestRow = r;
        }
    }
    if (bestRow == 0) best = tables.dp[0][N];
    const auto count = nonWildcardCount(keyword);
    const float scoreValue = count >= 1 ? best / static_cast<float>(count) : best;
    return {scoreValue, start + tables.backtrack[bestRow][N], start + tables.lastMatch[bestRow][N]};
}

}  // namespace vocalith
