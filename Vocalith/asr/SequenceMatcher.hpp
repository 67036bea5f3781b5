#pragma once
// Searches for token runs repeated across a window seam.
#include <algorithm>
#include <cstddef>
#include <optional>
#include <vector>

namespace vocalith {

struct SequenceMatch {
    std::size_t leftStartIndex;   // start in the earlier sequence
    std::size_t rightStartIndex;  // start in the later sequence
    std::size_t length;
    bool operator==(const SequenceMatch&) const = default;
};

struct SequenceMatcher {
    SequenceMatcher() = delete;

    // The longest L (2 <= L <= maxOverlap) such that the last L of `previous` match the first L of
    // `current`.
    template <class T, class Matcher>
    static std::optional<SequenceMatch> findSuffixPrefixMatch(const std::vector<T>& previous,
                                                              const std::vector<T>& current, std::size_t maxOverlap,
                                                              Matcher&& matcher) {
        const std::size_t p = previous.size();
        const std::size_t c = current.size();
        if (std::min(p, maxOverlap) < 2 || std::min(c, maxOverlap) < 2) return std::nullopt;
        for (std::size_t len = std::min({p, c, maxOverlap}); len >= 2; --len) {
            bool all = true;
            for (std::size_t k = 0; k < len && all; ++k) all = matcher(previous[p - len + k], current[k]);
            if (all) return SequenceMatch{p - len, 0, len};
        }
        return std::nullopt;
    }

    // Longest length first, then earliest start in `previous` (within its last maxSearchLength),
    // then earliest start in `current` (among its first boundarySearchFrames positions).
    template <class T, class Matcher>
    static std::optional<SequenceMatch> findBoundedSubstringMatch(const std::vector<T>& previous,
                                                                  const std::vector<T>& current,
                                                                  std::size_t maxSearchLength,
                                                                  std::size_t boundarySearchFrames,
                                                                  Matcher&& matcher) {
        const std::size_t p = previous.size();
        const std::size_t c = current.size();
        if (p < 2 || c < 2) return std::nullopt;
        const std::size_t jStart = p > maxSearchLength ? p - maxSearchLength : 0;
        for (std::size_t len = std::min(c, maxSearchLength); len >= 2; --len) {
            if (len > p) continue;
            const std::size_t kEnd = std::min(c - len + 1, boundarySearchFrames);
            for (std::size_t j = jStart; j + len <= p; ++j) {
                for (std::size_t k = 0; k < kEnd; ++k) {
                    bool all = true;
                    for (std::size_t i = 0; i < len && all; ++i) all = matcher(previous[j + i], current[k + i]);
                    if (all) return SequenceMatch{j, k, len};
                }
            }
        }
        return std::nullopt;
    }

    // Aligned index pairs (length 1 each) of a longest common subsequence, ascending; ties in the
    // backtrack move the right index. Both inputs are non-empty.
    template <class L, class R, class Matcher>
    static std::vector<SequenceMatch> findLongestCommonSubsequence(const std::vector<L>& left,
                                                                   const std::vector<R>& right, Matcher&& matcher) {
        const std::size_t leftCount = left.size();
        const std::size_t rightCount = right.size();
        std::vector<int> cell((leftCount + 1) * (rightCount + 1), 0);
        const auto at = [&](std::size_t i, std::size_t j) -> int& { return cell[i * (rightCount + 1) + j]; };
        for (std::size_t i = 1; i <= leftCount; ++i) {
            for (std::size_t j = 1; j <= rightCount; ++j) {
                at(i, j) = matcher(left[i - 1], right[j - 1]) ? at(i - 1, j - 1) + 1
                                                              : std::max(at(i - 1, j), at(i, j - 1));
            }
        }
        std::vector<SequenceMatch> out;
        for (std::size_t i = leftCount, j = rightCount; i >= 1 && j >= 1;) {
            if (matcher(left[i - 1], right[j - 1])) {
                out.push_back({i - 1, j - 1, 1});
                --i;
                --j;
            } else if (at(i - 1, j) > at(i, j - 1)) {
                --i;
            } else {
                --j;
            }
        }
        std::reverse(out.begin(), out.end());
        return out;
    }
};

}  // namespace vocalith
