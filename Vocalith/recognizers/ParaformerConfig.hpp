#pragma once
// Fixed shapes and ids of the Paraformer large Mandarin model.
#include <array>

namespace vocalith::ParaformerConfig {

inline constexpr int featureDim = 560;
inline constexpr int encoderDim = 512;
inline constexpr std::array<int, 5> encoderBuckets{128, 256, 512, 1024, 1800};
inline constexpr int decoderEncFrames = 512;
inline constexpr int decoderMaxTokens = 128;
inline constexpr int blankId = 0;
inline constexpr int sosId = 1;
inline constexpr int eosId = 2;
inline constexpr float cifThreshold = 1.0f;
inline constexpr float cifTailThreshold = 0.45f;
inline constexpr int sampleRate = 16000;
inline constexpr float waveformScale = 32768.0f;

// The first bucket that holds `frames`, else the last one.
constexpr int pickEncoderBucket(int frames) {
    for (int b : encoderBuckets)
        if (b >= frames) return b;
    return 1800;
}

}  // namespace vocalith::ParaformerConfig
