#include "runtime/BytePairMerge.hpp"

#include <queue>

namespace vocalith {

namespace {
constexpr std::size_t kNoBytePairSymbol = static_cast<std::size_t>(-1);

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

std::vector<std::string> mergeBytePairs(std::vector<std::string> symbols, const BytePairRank& rank,
                                        BytePairSteps steps) {
    const std::size_t n = symbols.size();
    if (n < 2) return symbols;

    std::vector<std::size_t> next(n), previous(n), version(n, 0);
    std::vector<bool> merged(n, false);
    for (std::size_t i = 0; i < n; ++i) {
        next[i] = i + 1 < n ? i + 1 : kNoBytePairSymbol;
        previous[i] = i == 0 ? kNoBytePairSymbol : i - 1;
    }
    std::priority_queue<BytePairCandidate, std::vector<BytePairCandidate>, BytePairLater> queue;
    const auto offer = [&](std::size_t left, std::size_t right) {
        if (left == kNoBytePairSymbol || right == kNoBytePairSymbol) return;
        if (const auto r = rank(symbols[left], symbols[right])) queue.push({*r, left, right, version[left], version[right]});
    };
    const auto current = [&](const BytePairCandidate& c) {
        return !merged[c.left] && !merged[c.right] && next[c.left] == c.right && version[c.left] == c.leftVersion &&
               version[c.right] == c.rightVersion;
    };
    const auto join = [&](const BytePairCandidate& c) {
        symbols[c.left] += symbols[c.right];
        std::string().swap(symbols[c.right]);
        ++version[c.left];
        merged[c.right] = true;
        next[c.left] = next[c.right];
        if (next[c.left] != kNoBytePairSymbol) previous[next[c.left]] = c.left;
    };
    for (std::size_t i = 0; i + 1 < n; ++i) offer(i, i + 1);

    std::vector<BytePairCandidate> batch;
    std::vector<std::size_t> joined;
    while (!queue.empty()) {
        const BytePairCandidate top = queue.top();
        queue.pop();
        if (!current(top)) continue;
        if (steps == BytePairSteps::onePair) {
            join(top);
            offer(previous[top.left], top.left);
            offer(top.left, next[top.left]);
            continue;
        }
        // Every occurrence present now, left to right; the pairs they make are offered afterwards
        // so that none of them is taken within this step.
        batch.assign(1, top);
        while (!queue.empty() && queue.top().rank == top.rank) {
            batch.push_back(queue.top());
            queue.pop();
        }
        joined.clear();
        for (const auto& c : batch)
            if (current(c)) {
                join(c);
                joined.push_back(c.left);
            }
        for (const std::size_t left : joined) {
            offer(previous[left], left);
            offer(left, next[left]);
        }
    }

    std::vector<std::string> out;
    for (std::size_t i = 0; i != kNoBytePairSymbol; i = next[i]) out.push_back(std::move(symbols[i]));
    return out;
}

std::vector<std::string> mergeBytePairs(std::vector<std::string> symbols,
                                        const std::unordered_map<std::string, std::int64_t>& mergeRank) {
    if (mergeRank.empty()) return symbols;
    std::string key;
    return mergeBytePairs(
        std::move(symbols),
        [&](const std::string& left, const std::string& right) -> std::optional<std::int64_t> {
            key.assign(left);
            key += ' ';
            key += right;
            const auto it = mergeRank.find(key);
            if (it == mergeRank.end()) return std::nullopt;
            return it->second;
        });
}

}  // namespace vocalith
