#pragma once
// Fixed shapes and ids of the SenseVoice Small model.
#include <array>
#include <cstdint>

namespace vocalith::SenseVoiceConfig {

inline constexpr int featureDim = 560;
inline constexpr std::array<int, 5> buckets{128, 256, 512, 1024, 1800};
// The encoder emits these query frames (language, emotion, event, normalization) before the speech.
inline constexpr int numQueryTokens = 4;
inline constexpr int blankId = 0;
inline constexpr std::int32_t defaultLanguage = 0;
inline constexpr std::int32_t defaultTextNorm = 15;
inline constexpr int sampleRate = 16000;
inline constexpr float waveformScale = 32768.0f;
inline constexpr int maxFrames = buckets.empty() ? 1800 : buckets.back();

constexpr int pickBucket(int frames) {
    for (int b : buckets)
        if (b >= frames) return b;
    return maxFrames;
}

}  // namespace vocalith::SenseVoiceConfig
