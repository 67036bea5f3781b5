#include "vocabulary/VocabularyRescorer.hpp"

#include "vocabulary/ContextBiasingConstants.hpp"
#include "vocabulary/CtcKeywordSpotter.hpp"

namespace vocalith {

const VocabularyRescorer::Config& VocabularyRescorer::Config::defaultConfig() {
    static const Config config = [] {
        Config c;
        c.useAdaptiveThresholds = ContextBiasingConstants::defaultUseAdaptiveThresholds;
        c.referenceTokenCount = ContextBiasingConstants::defaultReferenceTokenCount;
        c.shortTermCbwTaperPivot = ContextBiasingConstants::defaultShortTermCbwTaperPivot();
        c.shortTermCbwTaperExponent = ContextBiasingConstants::defaultShortTermCbwTaperExponent();
        c.spotterRescueMinSimilarity = ContextBiasingConstants::defaultSpotterRescueMinSimilarity();
        c.spotterRescueMultiWordMinSimilarity = ContextBiasingConstants::defaultSpotterRescueMultiWordMinSimilarity();
        c.spotterRescueEnabled = ContextBiasingConstants::defaultSpotterRescueEnabled();
        return c;
    }();
    return config;
}

VocabularyRescorer::VocabularyRescorer(std::shared_ptr<const CtcKeywordSpotter> spotter,
                                       CustomVocabularyContext vocabulary, Config config)
    : logger_("VocabularyRescorer"), spotter_(std::move(spotter)), vocabulary_(std::move(vocabulary)),
      config_(config) {}

}  // namespace vocalith
