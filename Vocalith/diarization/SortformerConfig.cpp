#include "diarization/SortformerConfig.hpp"

#include <algorithm>
#include <limits>

namespace vocalith {
namespace {

// Sizes far beyond any model saturate rather than overflow.
std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    if (!__builtin_add_overflow(a, b, &out)) return out;
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

std::int64_t saturatingMul(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    if (!__builtin_mul_overflow(a, b, &out)) return out;
    return (a < 0) == (b < 0) ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

}  // namespace

SortformerConfig::SortformerConfig(std::optional<Variant> modelVariant_, ModelPrecision precision_,
                                   std::int64_t chunkLen_, std::int64_t chunkLeftContext_,
                                   std::int64_t chunkRightContext_, std::int64_t fifoLen_, std::int64_t spkcacheLen_,
                                   std::int64_t spkcacheUpdatePeriod_, float silenceThreshold_,
                                   std::int64_t spkcacheSilFramesPerSpk_, float predScoreThreshold_,
                                   float scoresBoostLatest_, float strongBoostRate_, float weakBoostRate_,
                                   float minPosScoresRate_, bool debugMode_)
    : modelVariant(modelVariant_),
      precision(precision_),
      chunkLen(std::max<std::int64_t>(1, chunkLen_)),
      chunkLeftContext(chunkLeftContext_),
      chunkRightContext(chunkRightContext_),
      fifoLen(fifoLen_),
      // The compressed cache must hold the silence slots of every speaker.
      spkcacheLen(std::max(spkcacheLen_, saturatingMul(numSpeakers, saturatingAdd(spkcacheSilFramesPerSpk_, 1)))),
      spkcacheUpdatePeriod(0),
      spkcacheSilFramesPerSpk(spkcacheSilFramesPerSpk_),
      debugMode(debugMode_),
      silenceThreshold(silenceThreshold_),
      predScoreThreshold(predScoreThreshold_),
      scoresBoostLatest(scoresBoostLatest_),
      strongBoostRate(strongBoostRate_),
      weakBoostRate(weakBoostRate_),
      minPosScoresRate(minPosScoresRate_) {
    // At least one chunk per update, and no more than the FIFO can hand over at once.
    spkcacheUpdatePeriod = std::max(chunkLen, std::min(saturatingAdd(fifoLen, chunkLen), spkcacheUpdatePeriod_));
}

SortformerConfig SortformerConfig::defaultConfig() { return fastV2_1(); }
SortformerConfig SortformerConfig::fastV2() { return ModelNames::Sortformer::defaultConfiguration(Variant::fastV2); }
SortformerConfig SortformerConfig::fastV2_1() {
    return ModelNames::Sortformer::defaultConfiguration(Variant::fastV2_1);
}
SortformerConfig SortformerConfig::balancedV2() {
    return ModelNames::Sortformer::defaultConfiguration(Variant::balancedV2);
}
SortformerConfig SortformerConfig::balancedV2_1() {
    return ModelNames::Sortformer::defaultConfiguration(Variant::balancedV2_1);
}
SortformerConfig SortformerConfig::highContextV2() {
    return ModelNames::Sortformer::defaultConfiguration(Variant::highContextV2);
}
SortformerConfig SortformerConfig::highContextV2_1() {
    return ModelNames::Sortformer::defaultConfiguration(Variant::highContextV2_1);
}
SortformerConfig SortformerConfig::efficientV2_1() {
    return ModelNames::Sortformer::defaultConfiguration(Variant::efficientV2_1);
}

float SortformerConfig::frameDurationSeconds() const {
    return static_cast<float>(subsamplingFactor) * static_cast<float>(melStride) / static_cast<float>(sampleRate);
}

std::int64_t SortformerConfig::chunkMelFrames() const {
    return saturatingMul(saturatingAdd(saturatingAdd(chunkLen, chunkLeftContext), chunkRightContext),
                         subsamplingFactor);
}

std::int64_t SortformerConfig::coreFrames() const { return saturatingMul(chunkLen, subsamplingFactor); }

bool SortformerConfig::isCompatible(const SortformerConfig& other) const {
    return chunkMelFrames() == other.chunkMelFrames() && fifoLen == other.fifoLen && spkcacheLen == other.spkcacheLen;
}

}  // namespace vocalith
