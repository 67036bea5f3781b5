#pragma once
// One-to-one assignment of rows to columns: minimum total integer cost on a square matrix, and
// maximum total score on a rectangular one.
#include <cstdint>
#include <vector>

namespace vocalith::HungarianAssignment {

// Costs row-major n x n; the column of every row.
std::vector<std::int64_t> solve(const std::vector<std::int64_t>& costSquare, std::int64_t n);

// The column of every row, or -1 for a row left without one. Non-finite scores count as the
// worst finite score less one.
std::vector<std::int64_t> maxScoreAssignment(const std::vector<std::vector<double>>& scores);

}  // namespace vocalith::HungarianAssignment

namespace vocalith::ConstrainedClusterAssignment {

// The cluster of every embedding, distinct within a window; -2 for those left over.
std::vector<std::int64_t> assign(const std::vector<std::vector<double>>& scores,
                                 const std::vector<std::int64_t>& chunkIndices);

}  // namespace vocalith::ConstrainedClusterAssignment
