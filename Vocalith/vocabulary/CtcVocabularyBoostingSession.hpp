#pragma once
// The boosting session the streaming recognizers are given: a prepared vocabulary, a keyword
// spotter over the CTC models and a rescorer. Token timings handed to rescore are relative to the
// samples handed with them (segment time), the time base of the spotter's frames.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runtime/AppLogger.hpp"
#include "streaming/VocabularyBoosting.hpp"
#include "vocabulary/ContextBiasingConstants.hpp"
#include "vocabulary/CtcKeywordSpotter.hpp"
#include "vocabulary/CtcModels.hpp"
#include "vocabulary/VocabularyRescorer.hpp"

namespace vocalith {

class CtcVocabularyBoostingSession final : public VocabularyBoostingSession {
public:
    // Throws the tokenizer's error when the tokenizer folder (the default cache folder of the
    // models' variant) cannot provide one.
    CtcVocabularyBoostingSession(const CustomVocabularyContext& vocabulary, const CtcModels& ctcModels,
                                 const std::optional<VocabularyRescorer::Config>& config = std::nullopt);

    // Built once from the environment at first use.
    static const VocabularyRescorer::Config& itnDefaultConfig();

    std::optional<VocabularyRescorer::RescoreOutput> rescoreOutput(const std::string& text,
                                                                   const std::vector<TokenTiming>& tokenTimings,
                                                                   const std::vector<float>& audioSamples) const;

    std::optional<VocabularyRescoreOutput> rescore(const std::string& text, const std::vector<TokenTiming>& tokenTimings,
                                                   const std::vector<float>& audioSamples) override;
    std::size_t termCount() const override { return vocabulary_.terms.size(); }

    const CustomVocabularyContext& vocabulary() const { return vocabulary_; }

private:
    static std::vector<std::string> detectedTermTexts(const std::vector<CtcKeywordSpotter::KeywordDetection>& detections);

    AppLogger logger_;
    CustomVocabularyContext vocabulary_;
    std::shared_ptr<const CtcKeywordSpotter> spotter_;
    std::optional<VocabularyRescorer> rescorer_;
    ContextBiasingConstants::VocabSizeConfig vocabSizeConfig_;
};

}  // namespace vocalith
