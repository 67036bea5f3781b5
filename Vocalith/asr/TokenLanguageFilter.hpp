#pragma once
// Keeps decoding in the requested writing system: tests pieces against a script and picks the
// best top-K candidate that is written in it.
#include <optional>
#include <span>
#include <string_view>

#include "asr/Language.hpp"
#include "asr/Vocabulary.hpp"

namespace vocalith::TokenLanguageFilter {

// True when every Unicode scalar of the text is admitted by the script (true for "").
bool matches(std::string_view text, Script script);

struct Candidate {
    int tokenId;
    float probability;
};

// The highest-logit candidate whose piece (word marks removed) is empty or in the script, with its
// softmax probability over all given logits; none when no candidate qualifies.
std::optional<Candidate> filterTopK(std::span<const int> topKIds, std::span<const float> topKLogits,
                                    const Vocabulary& vocabulary, Script preferredScript);

}  // namespace vocalith::TokenLanguageFilter
