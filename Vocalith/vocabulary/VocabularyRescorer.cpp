#include "vocabulary/VocabularyRescorer.hpp"

#include <cmath>

#include "vocabulary/ContextBiasingConstants.hpp"
#include "vocabulary/CtcKeywordSpotter.hpp"
#include "vocabulary/CtcTokenizer.hpp"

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

float VocabularyRescorer::Config::adaptiveCbw(float baseCbw, std::int64_t tokenCount) const {
    if (!useAdaptiveThresholds) return baseCbw;
    if (shortTermCbwTaperPivot >= 2 && tokenCount < shortTermCbwTaperPivot) {
        const float ratio = static_cast<float>(std::max<std::int64_t>(tokenCount, 1)) /
                            static_cast<float>(shortTermCbwTaperPivot);
        return baseCbw * std::pow(ratio, shortTermCbwTaperExponent);
    }
    if (tokenCount > referenceTokenCount && referenceTokenCount > 0)
        return baseCbw * (1.0f + 0.3f * std::log2(static_cast<float>(tokenCount) /
                                                  static_cast<float>(referenceTokenCount)));
    return baseCbw;
}

namespace {
const char* const kOrigins[] = {"wordCentric", "termCentricSingleWord", "termCentricMultiWord", "spotterRescue"};
const char* const kOutcomes[] = {"applied", "rejectedByComparison", "unavailableEvidence", "supersededByOverlap"};
}  // namespace

std::string VocabularyRescorer::rawValue(CandidateOrigin origin) { return kOrigins[static_cast<int>(origin)]; }

std::optional<VocabularyRescorer::CandidateOrigin> VocabularyRescorer::candidateOrigin(const std::string& raw) {
    for (int i = 0; i < 4; ++i)
        if (raw == kOrigins[i]) return static_cast<CandidateOrigin>(i);
    return std::nullopt;
}

std::string VocabularyRescorer::rawValue(LegacyApplicationOutcome outcome) {
    return kOutcomes[static_cast<int>(outcome)];
}

std::optional<VocabularyRescorer::LegacyApplicationOutcome> VocabularyRescorer::legacyApplicationOutcome(
    const std::string& raw) {
    for (int i = 0; i < 4; ++i)
        if (raw == kOutcomes[i]) return static_cast<LegacyApplicationOutcome>(i);
    return std::nullopt;
}

VocabularyRescorer::VocabularyRescorer(std::shared_ptr<const CtcKeywordSpotter> spotter,
                                       CustomVocabularyContext vocabulary, Config config,
                                       std::shared_ptr<const CtcTokenizer> ctcTokenizer)
    : logger_("VocabularyRescorer"), spotter_(std::move(spotter)), vocabulary_(std::move(vocabulary)),
      ctcTokenizer_(std::move(ctcTokenizer)), config_(config) {}

VocabularyRescorer VocabularyRescorer::create(std::shared_ptr<const CtcKeywordSpotter> spotter,
                                              CustomVocabularyContext vocabulary, Config config,
                                              const std::optional<std::string>& ctcModelDirectory) {
    std::shared_ptr<CtcTokenizer> tokenizer =
        ctcModelDirectory ? CtcTokenizer::load(std::filesystem::path(*ctcModelDirectory)) : CtcTokenizer::load();
    return VocabularyRescorer(std::move(spotter), std::move(vocabulary), config, std::move(tokenizer));
}

}  // namespace vocalith
