#pragma once
// The merge step of the BPE tokenizers, shared by all of them.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace vocalith {

// The rank of merging two adjacent symbols; none when they do not merge.
using BytePairRank = std::function<std::optional<std::int64_t>(const std::string& left, const std::string& right)>;

enum class BytePairSteps {
    onePair,          // each step joins the leftmost pair of lowest rank
    everyOccurrence,  // each step joins every occurrence of that pair, left to right (ranks unique per pair)
};

// Merges adjacent symbols until no adjacent pair has a rank. O(n log n) in the symbol count.
std::vector<std::string> mergeBytePairs(std::vector<std::string> symbols, const BytePairRank& rank,
                                        BytePairSteps steps = BytePairSteps::onePair);

// The same with ranks looked up as "left right".
std::vector<std::string> mergeBytePairs(std::vector<std::string> symbols,
                                        const std::unordered_map<std::string, std::int64_t>& mergeRank);

}  // namespace vocalith
