#pragma once
// Finds vocabulary terms in audio: per-frame CTC log-probabilities from the CTC models (audio
// longer than the 15 s model window in overlapping chunks), then the DP word spotter per term.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "runtime/AppLogger.hpp"
#include "vocabulary/CtcModels.hpp"
#include "vocabulary/CustomVocabulary.hpp"

namespace platform::coreml {
class MLMultiArray;
class MLFeatureProvider;
}  // namespace platform::coreml

namespace vocalith {

class CtcKeywordSpotter {
public:
    using LogProbs = std::vector<std::vector<float>>;

    struct KeywordDetection {
        CustomVocabularyTerm term;
        float score;
        std::int64_t totalFrames;
        std::int64_t startFrame;
        std::int64_t endFrame;
        double startTime;
        double endTime;
    };

    struct SpotKeywordsResult {
        std::vector<KeywordDetection> detections;
        LogProbs logProbs;
        double frameDuration;
        std::int64_t totalFrames;
    };

    struct CtcLogProbResult {
        LogProbs logProbs;
        double frameDuration;
        std::int64_t totalFrames;
        std::int64_t audioSamplesUsed;
    };

    CtcKeywordSpotter(CtcModels models, std::int64_t blankId);

    std::int64_t blankId() const { return blankId_; }

    SpotKeywordsResult spotKeywordsWithLogProbs(const std::vector<float>& audioSamples,
                                                const CustomVocabularyContext& customVocabulary,
                                                std::optional<float> minScore) const;
    SpotKeywordsResult spotKeywordsFromLogProbs(const LogProbs& logProbs, double frameDuration,
                                                const CustomVocabularyContext& customVocabulary,
                                                std::optional<float> minScore) const;

    static LogProbs applyLogSoftmax(const LogProbs& rawLogits, std::int64_t blankId, float temperature, float blankBias);

    // The log-probabilities of the audio (one pass or chunks); exposed for tests.
    CtcLogProbResult computeLogProbs(const std::vector<float>& audioSamples) const;

    static constexpr std::int64_t sampleRate = 16000;
    static constexpr std::int64_t maxModelSamples = 240000;
    static constexpr std::int64_t chunkOverlapSamples = 32000;

private:
    CtcLogProbResult computeWithStagedModels(const float* samples, std::size_t count) const;
    CtcLogProbResult computeLogProbsChunked(const std::vector<float>& audioSamples) const;

    AppLogger logger_{"CtcKeywordSpotter"};
    CtcModels models_;
    std::int64_t blankId_;
    bool debugMode_ = false;
    float temperature_;
    float blankBias_;
};

}  // namespace vocalith
