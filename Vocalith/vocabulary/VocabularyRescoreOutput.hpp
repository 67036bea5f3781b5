#pragma once
// What rescoring a recognised text against the user's terms gives back.
#include <optional>
#include <string>
#include <vector>

namespace vocalith {

struct VocabularyRescoringResult {
    std::string originalWord;
    float originalScore = 0;
    std::optional<std::string> replacementWord;
    std::optional<float> replacementScore;
    bool shouldReplace = false;
    std::string reason;
};

struct VocabularyRescoreOutput {
    std::string text;
    std::vector<VocabularyRescoringResult> replacements;
    bool wasModified = false;
    std::vector<std::string> detectedTerms;
};

}  // namespace vocalith
