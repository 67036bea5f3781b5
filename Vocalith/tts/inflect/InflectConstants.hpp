#pragma once
// The fixed numbers of the Inflect engine.
#include <array>
#include <cstdint>

#include "tts/inflect/InflectVariant.hpp"

namespace vocalith::InflectConstants {

inline constexpr int sampleRate = 24000;
// Output samples per latent frame.
inline constexpr int hopLength = 256;
// Fixed token length of the encoder input, and the largest token count accepted.
inline constexpr int encoderTokens = 512;
// Frame lengths of the synthesizer models, ascending (1024 steps straight to 2048).
inline constexpr std::array<int, 8> frameBuckets{256, 384, 512, 640, 768, 896, 1024, 2048};
inline constexpr int maxFrames = frameBuckets.back();
// Largest phoneme chunk, counted in Unicode scalars (the units the ids are made of).
inline constexpr int maxPhonemeChunkChars = 240;
inline constexpr float defaultNoiseScale = 0.667f;
inline constexpr float defaultSpeed = 1.0f;
// Fade at each end of a chunk's audio: 120 samples at 24000 Hz.
inline constexpr double edgeFadeMs = 5.0;

// Channels of the latent and of the encoder's per-token statistics.
constexpr int interChannels(InflectVariant variant) { return variant == InflectVariant::micro ? 192 : 128; }

}  // namespace vocalith::InflectConstants
