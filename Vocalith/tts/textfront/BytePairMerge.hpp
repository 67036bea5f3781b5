#pragma once
// The merge step of the synthesis engines' BPE tokenizers, shared by all of them.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace vocalith::textfront {

// Merges adjacent symbols until no adjacent pair has a rank: each step joins the pair of lowest rank,
// the leftmost one among equals. A pair's rank is looked up as "left right". O(n log n) in the
// symbol count.
std::vector<std::string> mergeBytePairs(std::vector<std::string> symbols,
                                        const std::unordered_map<std::string, std::int64_t>& mergeRank);

}  // namespace vocalith::textfront
