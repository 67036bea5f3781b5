#include "diarization/offline/HungarianAssignment.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

namespace vocalith {

std::vector<std::int64_t> HungarianAssignment::solve(const std::vector<std::int64_t>& cost, std::int64_t size) {
    if (size <= 0) return {};
    constexpr std::int64_t INF = 2305843009213693951LL;
    const std::size_t order = static_cast<std::size_t>(size);
    std::vector<std::int64_t> rowPotential(order + 1, 0), columnPotential(order + 1, 0);
    std::vector<std::size_t> rowOfColumn(order + 1, 0), way(order + 1, 0);
    for (std::size_t i = 1; i <= order; ++i) {
        rowOfColumn[0] = i;
        std::size_t j0 = 0;
        std::vector<std::int64_t> minv(order + 1, INF);
        std::vector<bool> used(order + 1, false);
        do {
            used[j0] = true;
            const std::size_t i0 = rowOfColumn[j0];
            std::int64_t delta = INF;
            std::size_t j1 = 0;
            for (std::size_t j = 1; j <= order; ++j) {
                if (used[j]) continue;
                const std::int64_t cur = cost[(i0 - 1) * order + (j - 1)] - rowPotential[i0] - columnPotential[j];
                if (cur < minv[j]) minv[j] = cur, way[j] = j0;
                if (minv[j] < delta) delta = minv[j], j1 = j;
            }
            for (std::size_t j = 0; j <= order; ++j) {
                if (used[j]) {
                    rowPotential[rowOfColumn[j]] += delta;
                    columnPotential[j] -= delta;
                } else {
                    minv[j] -= delta;
                }
            }
            j0 = j1;
        } while (rowOfColumn[j0] != 0);
        do {
            const std::size_t j1 = way[j0];
            rowOfColumn[j0] = rowOfColumn[j1];
            j0 = j1;
        } while (j0 != 0);
    }
    std::vector<std::int64_t> result(order, -1);
    for (std::size_t j = 1; j <= order; ++j)
        if (rowOfColumn[j] != 0) result[rowOfColumn[j] - 1] = static_cast<std::int64_t>(j - 1);
    return result;
}

std::vector<std::int64_t> HungarianAssignment::maxScoreAssignment(const std::vector<std::vector<double>>& scores) {
    if (scores.empty()) return {};
    const std::size_t rows = scores.size(), cols = scores.front().size();
    if (cols == 0) return std::vector<std::int64_t>(rows, -1);
    bool any = false;
    double hi = 0, lo = 0;
    for (const auto& row : scores)
        for (std::size_t j = 0; j < cols && j < row.size(); ++j) {
            if (!std::isfinite(row[j])) continue;
            if (!any) hi = lo = row[j], any = true;
            hi = std::max(hi, row[j]);
            lo = std::min(lo, row[j]);
        }
    const double fill = any ? lo - 1 : -1;
    if (!any) hi = 0;
    const std::size_t N = std::max(rows, cols);
    std::vector<std::int64_t> cost(N * N, 0);
    for (std::size_t i = 0; i < rows; ++i)
        for (std::size_t j = 0; j < cols; ++j) {
            const double s = j < scores[i].size() && std::isfinite(scores[i][j]) ? scores[i][j] : fill;
            cost[i * N + j] = static_cast<std::int64_t>(std::round((hi - s) * 1000000.0));
        }
    const auto solved = solve(cost, static_cast<std::int64_t>(N));
    std::vector<std::int64_t> out(rows, -1);
    for (std::size_t i = 0; i < rows; ++i)
        if (solved[i] >= 0 && solved[i] < static_cast<std::int64_t>(cols)) out[i] = solved[i];
    return out;
}

std::vector<std::int64_t> ConstrainedClusterAssignment::assign(const std::vector<std::vector<double>>& scores,
                                                               const std::vector<std::int64_t>& chunkIndices) {
    const std::size_t n = std::min(scores.size(), chunkIndices.size());
    std::vector<std::int64_t> result(scores.size(), -2);
    std::map<std::int64_t, std::vector<std::size_t>> groups;
    for (std::size_t i = 0; i < n; ++i) groups[chunkIndices[i]].push_back(i);
    for (const auto& [chunk, members] : groups) {
        std::vector<std::vector<double>> rows;
        rows.reserve(members.size());
        for (auto m : members) rows.push_back(scores[m]);
        const auto picked = HungarianAssignment::maxScoreAssignment(rows);
        for (std::size_t k = 0; k < members.size(); ++k) result[members[k]] = picked[k] < 0 ? -2 : picked[k];
    }
    return result;
}

}  // namespace vocalith
