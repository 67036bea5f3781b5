#pragma once
// What the live and unified recognizers need of custom-vocabulary rescoring: a session that
// rescores one recognised text against the user's terms, given its token timings (relative to
// the samples) and the samples themselves.
#include <optional>
#include <string>
#include <vector>

#include "asr/ASRResult.hpp"
#include "vocabulary/VocabularyRescoreOutput.hpp"

namespace vocalith {

class VocabularyBoostingSession {
public:
    virtual ~VocabularyBoostingSession() = default;
    // Nothing without timings or samples, or when the session has nothing to say. Never throws.
    virtual std::optional<VocabularyRescoreOutput> rescore(const std::string& text,
                                                           const std::vector<TokenTiming>& tokenTimings,
                                                           const std::vector<float>& audioSamples) = 0;
    // Number of terms of the vocabulary, for log lines.
    virtual std::size_t termCount() const = 0;
};

}  // namespace vocalith
