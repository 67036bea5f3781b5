// The merge step every BPE tokenizer uses, against the rescanning loops it replaced.
#include <gtest/gtest.h>

#include <random>

#include "runtime/BytePairMerge.hpp"

namespace vocalith {
namespace {

using MergeSymbols = std::vector<std::string>;
using MergeRanks = std::unordered_map<std::string, std::int64_t>;

// Each pass joins the leftmost pair of lowest rank.
MergeSymbols mergeOnePairPerPass(MergeSymbols s, const MergeRanks& ranks) {
    while (s.size() >= 2) {
        std::size_t best = s.size();
        std::int64_t bestRank = 0;
        for (std::size_t i = 0; i + 1 < s.size(); ++i) {
            const auto it = ranks.find(s[i] + " " + s[i + 1]);
            if (it != ranks.end() && (best == s.size() || it->second < bestRank)) {
                best = i;
                bestRank = it->second;
            }
        }
        if (best == s.size()) break;
        s[best] += s[best + 1];
        s.erase(s.begin() + static_cast<std::ptrdiff_t>(best) + 1);
    }
    return s;
}

// Each pass joins every occurrence of the lowest-ranked pair, left to right.
MergeSymbols mergeEveryOccurrencePerPass(MergeSymbols s, const MergeRanks& ranks) {
    while (s.size() >= 2) {
        std::int64_t bestRank = -1;
        std::string left, right;
        for (std::size_t i = 0; i + 1 < s.size(); ++i) {
            const auto it = ranks.find(s[i] + " " + s[i + 1]);
            if (it != ranks.end() && (bestRank < 0 || it->second < bestRank)) {
                bestRank = it->second;
                left = s[i];
                right = s[i + 1];
            }
        }
        if (bestRank < 0) break;
        MergeSymbols next;
        for (std::size_t i = 0; i < s.size(); ++i) {
            if (i + 1 < s.size() && s[i] == left && s[i + 1] == right) {
                next.push_back(s[i] + s[i + 1]);
                ++i;
            } else {
                next.push_back(s[i]);
            }
        }
        s = std::move(next);
    }
    return s;
}

BytePairRank rankIn(const MergeRanks& ranks) {
    return [&ranks](const std::string& l, const std::string& r) -> std::optional<std::int64_t> {
        const auto it = ranks.find(l + " " + r);
        if (it == ranks.end()) return std::nullopt;
        return it->second;
    };
}

TEST(BytePairMerge, LowestRankFirstAndLeftmostAmongEquals) {
    struct BytePairCase {
        MergeSymbols in;
        MergeRanks ranks;
        MergeSymbols out;
    };
    const std::vector<BytePairCase> cases{
        {{}, {{"a b", 0}}, {}},
        {{"a"}, {{"a a", 0}}, {"a"}},
        {{"a", "a", "a"}, {{"a a", 0}}, {"aa", "a"}},
        {{"a", "a", "a"}, {{"a a", 0}, {"a aa", 1}}, {"aa", "a"}},  // the left pair goes first
        {{"a", "a", "a"}, {{"a a", 0}, {"aa a", 1}}, {"aaa"}},
        {{"a", "b", "c"}, {{"b c", 0}, {"a b", 1}}, {"a", "bc"}},
        {{"a", "b", "c"}, {{"b c", 1}, {"a b", 0}, {"ab c", 2}}, {"abc"}},
        {{"x", "y"}, {}, {"x", "y"}},
        // A later, cheaper pair made by a merge is taken before an earlier, dearer one.
        {{"a", "b", "c", "d"}, {{"c d", 0}, {"b cd", 1}, {"a b", 2}}, {"a", "bcd"}},
    };
    for (const auto& c : cases) EXPECT_EQ(mergeBytePairs(c.in, c.ranks), c.out) << c.in.size();
}

TEST(BytePairMerge, AgreesWithTheRescanningLoopsOnRandomInput) {
    std::mt19937 rng(7);
    const std::string letters = "abc";
    for (int round = 0; round < 600; ++round) {
        const bool everyOccurrence = round % 2 == 1;
        MergeRanks ranks;
        const int mergeCount = 1 + static_cast<int>(rng() % 12);
        for (int r = 0; r < mergeCount; ++r) {
            std::string left(1 + rng() % 2, letters[rng() % 3]), right(1 + rng() % 2, letters[rng() % 3]);
            // Equal ranks for one pair at a time; ranks unique per pair for every occurrence.
            ranks.emplace(left + " " + right, everyOccurrence ? r : static_cast<std::int64_t>(rng() % 6));
        }
        MergeSymbols in(rng() % 24);
        for (auto& s : in) s = std::string(1, letters[rng() % 3]);
        if (everyOccurrence)
            EXPECT_EQ(mergeBytePairs(in, rankIn(ranks), BytePairSteps::everyOccurrence),
                      mergeEveryOccurrencePerPass(in, ranks))
                << round;
        else
            EXPECT_EQ(mergeBytePairs(in, ranks), mergeOnePairPerPass(in, ranks)) << round;
    }
}

// One word as long as a page of text without spaces: each level of doubling merges left to right,
// so 100,000 letters end as the powers of two of 100,000, largest first.
TEST(BytePairMerge, AHundredThousandLetterWordMergesCompletely) {
    MergeRanks ranks;
    std::string piece = "a";
    for (std::int64_t level = 0; level < 17; ++level, piece += piece) ranks[piece + " " + piece] = level;
    const MergeSymbols out = mergeBytePairs(MergeSymbols(100'000, "a"), ranks);
    std::vector<std::size_t> sizes;
    for (const auto& s : out) sizes.push_back(s.size());
    EXPECT_EQ(sizes, (std::vector<std::size_t>{65536, 32768, 1024, 512, 128, 32}));
    for (const auto& s : out) EXPECT_EQ(s.find_first_not_of('a'), std::string::npos);
    // Joining every occurrence per step ends the same way on this merge table.
    EXPECT_EQ(mergeBytePairs(MergeSymbols(100'000, "a"), rankIn(ranks), BytePairSteps::everyOccurrence), out);
}

}  // namespace
}  // namespace vocalith
