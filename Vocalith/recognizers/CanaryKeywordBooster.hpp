#pragma once
// Vocabulary biasing for Canary transcripts after the fact: the CTC keyword spotter finds the
// user's terms in the audio, and each found term replaces the words that look most like it, or is
// inserted near the time it was heard.
#include <memory>
#include <string>
#include <vector>

#include "vocabulary/CtcKeywordSpotter.hpp"
#include "vocabulary/CustomVocabulary.hpp"

namespace vocalith {

class CtcTokenizer;

struct CanaryKeywordBooster {
    struct Result {
        std::string text;
        std::vector<std::string> detected;
        std::vector<std::string> applied;
    };

    CtcKeywordSpotter spotter;
    std::shared_ptr<const CtcTokenizer> tokenizer;
    float minScore;
    float minSimilarity;
    float maxSimilarity;
    bool insertOnMiss;
    float insertScoreFloor;

    // The Parakeet CTC 110M models from the model cache (downloaded when missing); maxSimilarity 0.97.
    static CanaryKeywordBooster load(float minScore, float minSimilarity, bool insertOnMiss, float insertScoreFloor);

    Result boost(const std::string& transcript, const std::vector<float>& audioSamples,
                 const CustomVocabularyContext& vocabulary) const;

    // Terms without CTC ids get the tokenizer's ids of their text, with the word boundary in front.
    CustomVocabularyContext tokenized(const CustomVocabularyContext& vocabulary) const;
    // Lower case without punctuation characters.
    static std::string normalize(const std::string& text);
};

}  // namespace vocalith
