#include "nemotron/NemotronMultilingualEnergyGate.hpp"

#include <cmath>

#include "asr/ASRConstants.hpp"
#include "nemotron/NemotronMultilingualStreamState.hpp"
#include "nemotron/StreamingNemotronMultilingualAsrManager.hpp"

namespace vocalith {

NemotronMultilingualEnergyGate NemotronMultilingualEnergyGate::fromEnvironment() {
    return {StreamingNemotronMultilingualAsrManager::vadRmsThreshold(),
            StreamingNemotronMultilingualAsrManager::vadHangoverChunks(),
            StreamingNemotronMultilingualAsrManager::rescueRmsThreshold()};
}

float NemotronMultilingualEnergyGate::rms(std::span<const float> samples) {
    if (samples.empty()) return 0.0f;
    double sum = 0;
    for (float v : samples) sum += double(v) * double(v);
    return static_cast<float>(std::sqrt(sum / double(samples.size())));
}

bool NemotronMultilingualEnergyGate::quietUnder(float threshold, std::span<const float> samples) {
    return threshold > 0 && (samples.empty() || rms(samples) < threshold);
}

bool NemotronMultilingualEnergyGate::skipsQuietChunk(NemotronMultilingualStreamState& stream,
                                                     std::span<const float> chunk) const {
    if (vadRmsThreshold <= 0) return false;
    auto& decode = stream.decode;
    if (!quietUnder(vadRmsThreshold, chunk)) {
        decode.vadConsecutiveLowChunks = 0;
        return false;
    }
    decode.vadConsecutiveLowChunks += 1;
    if (decode.vadConsecutiveLowChunks < vadHangoverChunks) return false;
    stream.counters.vadSkipCount += 1;
    decode.absoluteFrameBase += static_cast<std::int64_t>(chunk.size()) / ASRConstants::samplesPerEncoderFrame;
    return true;
}

}  // namespace vocalith
