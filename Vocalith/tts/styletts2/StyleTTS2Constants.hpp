#pragma once
// The numbers every stage of the StyleTTS2 engine agrees on.
#include <array>
#include <cstdint>

namespace vocalith::StyleTTS2Constants {

inline constexpr std::int64_t sampleRate = 24000;
inline constexpr std::int64_t hopSamples = 300;
inline constexpr std::int64_t tailTrimSamples = 50;
// Ten minutes of frames: more than any one chunk speaks, few enough for its alignment matrix.
inline constexpr std::int64_t maxAlignedFrames = 600 * sampleRate / hopSamples;
// Token counts up to this use the unbucketed BERT and diffusion-sampler models.
inline constexpr std::int64_t defaultBertTokens = 57;
inline constexpr std::array<std::int64_t, 3> bucketTokenSizes{64, 128, 256};

// A chunk plus the leading pad token must fit the largest bucket.
inline constexpr std::int64_t computeMaxPhonemeChunkChars() {
    std::int64_t largest = 256;
    if (!bucketTokenSizes.empty()) {
        largest = bucketTokenSizes[0];
        for (auto size : bucketTokenSizes) largest = size > largest ? size : largest;
    }
    return largest - 1;
}
inline constexpr std::int64_t maxPhonemeChunkChars = computeMaxPhonemeChunkChars();

// The largest bucket, 0 when there is none.
inline constexpr std::int64_t largestBucket() {
    std::int64_t largest = 0;
    for (auto size : bucketTokenSizes) largest = size > largest ? size : largest;
    return largest;
}

// The mel filter bank is placed at 16 kHz although the audio runs at 24 kHz.
inline constexpr std::int64_t melFilterSampleRate = 16000;
inline constexpr std::int64_t melNFFT = 2048;
inline constexpr std::int64_t melWinLength = 1200;
inline constexpr std::int64_t melHopLength = 300;
inline constexpr std::int64_t melNMels = 80;
inline constexpr float melLogEpsilon = 1e-5f;
inline constexpr float melLogMean = -4.0f;
inline constexpr float melLogStd = 4.0f;

inline constexpr std::int64_t diffusionSteps = 5;
inline constexpr double sigmaMin = 0.0001;
inline constexpr double sigmaMax = 3.0;
inline constexpr double rhoSchedule = 9.0;

inline constexpr float defaultAlpha = 0.3f;
inline constexpr float defaultBeta = 0.7f;
inline constexpr std::int64_t styleDim = 256;
// First half of a style vector: acoustic (reference); second half: prosodic.
inline constexpr std::int64_t refSplit = 128;
// The synthesizer always shifts the aligned features by one frame; this only names that.
inline constexpr bool applyHifiganAsrShift = true;

}  // namespace vocalith::StyleTTS2Constants
