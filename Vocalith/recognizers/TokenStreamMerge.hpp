#pragma once
// Joins the token streams of two overlapping windows: the longest common run of the prefix's last
// `windowTokens` ids and the suffix's first `windowTokens` ids (the first one found wins ties);
// from `minMatch` ids on, the suffix is taken after that run, else whole. The prefix is kept.
#include <algorithm>
#include <cstddef>
#include <vector>

namespace vocalith::recognizers {

template <class Id>
std::vector<Id> mergeTokenStreams(const std::vector<Id>& prefix, const std::vector<Id>& suffix, int windowTokens,
                                  int minMatch) {
    if (prefix.empty()) return suffix;
    if (suffix.empty()) return prefix;
    const std::size_t window = windowTokens > 0 ? static_cast<std::size_t>(windowTokens) : 0;
    const std::size_t aLen = std::min(prefix.size(), window), bLen = std::min(suffix.size(), window);
    const Id* a = prefix.data() + (prefix.size() - aLen);
    const Id* b = suffix.data();
    std::vector<int> previous(bLen + 1, 0), current(bLen + 1, 0);
    int best = 0;
    std::size_t bestEnd = 0;
    for (std::size_t i = 1; i <= aLen; ++i) {
        for (std::size_t j = 1; j <= bLen; ++j) {
            current[j] = a[i - 1] == b[j - 1] ? previous[j - 1] + 1 : 0;
            if (current[j] > best) {
                best = current[j];
                bestEnd = j;
            }
        }
        std::swap(previous, current);
    }
    std::vector<Id> merged = prefix;
    const std::size_t from = best >= minMatch ? bestEnd : 0;
    merged.insert(merged.end(), suffix.begin() + static_cast<std::ptrdiff_t>(from), suffix.end());
    return merged;
}

}  // namespace vocalith::recognizers
