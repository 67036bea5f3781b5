#pragma once
// Settings of the batch recognizer.
#include <optional>

#include "asr/TdtConfig.hpp"

namespace vocalith {

struct ASRConfig {
    int sampleRate = 16000;
    TdtConfig tdtConfig{};
    int encoderHiddenSize = 1024;
    int parallelChunkConcurrency = 4;  // never below 1
    bool streamingEnabled = true;
    int streamingThreshold = 480000;  // samples at sampleRate
    std::optional<bool> melChunkContextOverride;
    bool dualDecodeArbitration = false;
    bool seamGapRepair = true;
    double seamGapRepairMinGapSeconds = 1.5;  // never below 0.5

    ASRConfig() = default;
    // Stores its arguments, raising the concurrency to at least 1 and the minimum gap to at least
    // 0.5 (NaN gives 0.5).
    ASRConfig(int sampleRate, TdtConfig tdtConfig, int encoderHiddenSize, int parallelChunkConcurrency,
              bool streamingEnabled, int streamingThreshold, std::optional<bool> melChunkContext,
              bool dualDecodeArbitration, bool seamGapRepair, double seamGapRepairMinGapSeconds);

    // The override when set, else true (the recognizer applies its own default; see AsrManager).
    bool melChunkContext() const { return melChunkContextOverride.value_or(true); }

    static const ASRConfig& defaultConfig();

    bool operator==(const ASRConfig&) const = default;
};

}  // namespace vocalith
