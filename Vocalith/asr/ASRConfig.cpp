#include "asr/ASRConfig.hpp"

#include <algorithm>
#include <cmath>

namespace vocalith {

ASRConfig::ASRConfig(int sampleRate, TdtConfig tdtConfig, int encoderHiddenSize, int parallelChunkConcurrency,
                     bool streamingEnabled, int streamingThreshold, std::optional<bool> melChunkContext,
                     bool dualDecodeArbitration, bool seamGapRepair, double seamGapRepairMinGapSeconds)
    : sampleRate(sampleRate), tdtConfig(std::move(tdtConfig)), encoderHiddenSize(encoderHiddenSize),
      parallelChunkConcurrency(std::max(parallelChunkConcurrency, 1)), streamingEnabled(streamingEnabled),
      streamingThreshold(streamingThreshold), melChunkContextOverride(melChunkContext),
      dualDecodeArbitration(dualDecodeArbitration), seamGapRepair(seamGapRepair),
      seamGapRepairMinGapSeconds(std::isnan(seamGapRepairMinGapSeconds) ? 0.5
                                                                        : std::max(seamGapRepairMinGapSeconds, 0.5)) {}

const ASRConfig& ASRConfig::defaultConfig() {
    static const ASRConfig config;
    return config;
}

}  // namespace vocalith
