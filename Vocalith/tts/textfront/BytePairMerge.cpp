#include "tts/textfront/BytePairMerge.hpp"

#include <optional>
#include <queue>

namespace vocalith::textfront {

namespace {
constexpr std::size_t kNoSymbol = static_cast<std::size_t>(-1);

// A candidate merge; the versions tell whether both symbols are still as they were offered.
struct BytePairCandidate {
    std::int64_t rank;
    std::size_t left;
    std::size_t right;
    std::size_t leftVersion;
    std::size_t rightVersion;
};

// Lowest rank on top, then the leftmost: symbol indexes keep their text order while merging.
struct BytePairLater {
    bool operator()(const BytePairCandidate& a, const BytePairCandidate& b) const {
        return a.rank != b.rank ? a.rank > b.rank : a.left > b.left;
    }
};
}  // namespace

std::vector<std::string> mergeBytePairs(std::vector<std::string> symbols,
                                        const std::unordered_map<std::string, std::int64_t>& mergeRank) {
    const std::size_t n = symbols.size();
    if (n < 2 || mergeRank.empty()) return symbols;

    std::vector<std::size_t> next(n), previous(n);
    for (std::size_t i = 0; i < n; ++i) {
        next[i] = i + 1 < n ? i + 1 : kNoSymbol;
        previous[i] = i == 0 ? kNoSymbol : i - 1;
    }
    std::vector<std::size_t> version(n, 0);
    std::priority_queue<BytePairCandidate, std::vector<BytePairCandidate>, BytePairLater> queue;
    std::string key;
    const auto offer = [&](std::size_t left, std::size_t right) {
        if (left == kNoSymbol || right == kNoSymbol) return;
        key.assign(symbols[left]);
        key += ' ';
        key += symbols[right];
        const auto it = mergeRank.find(key);
        if (it == mergeRank.end()) return;
        queue.push({it->second, left, right, version[left], version[right]});
    };
    for (std::size_t i = 0; i + 1 < n; ++i) offer(i, i + 1);

    std::vector<bool> merged(n, false);
    while (!queue.empty()) {
        const BytePairCandidate c = queue.top();
        queue.pop();
        if (merged[c.left] || merged[c.right] || next[c.left] != c.right || version[c.left] != c.leftVersion ||
            version[c.right] != c.rightVersion)
            continue;
        symbols[c.left] += symbols[c.right];
        ++version[c.left];
        std::string().swap(symbols[c.right]);
        merged[c.right] = true;
        next[c.left] = next[c.right];
        if (next[c.left] != kNoSymbol) previous[next[c.left]] = c.left;
        offer(previous[c.left], c.left);
        offer(c.left, next[c.left]);
    }

    std::vector<std::string> out;
    for (std::size_t i = 0; i != kNoSymbol; i = next[i]) out.push_back(std::move(symbols[i]));
    return out;
}

}  // namespace vocalith::textfront
