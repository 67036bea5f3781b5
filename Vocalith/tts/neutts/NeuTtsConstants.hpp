#pragma once
// The fixed numbers of the NeuTTS-2E engine, its speaker presets and emotions, and the customary
// sampling values callers may pass.
#include <array>
#include <cstdint>
#include <string_view>

namespace vocalith::NeuTtsConstants {

inline constexpr int sampleRate = 24000;
inline constexpr int hopLength = 480;  // samples per codec code
inline constexpr int codebookSize = 65536;
inline constexpr int prefillLength = 768;
inline constexpr int maxContext = 2048;
inline constexpr int maxCodecCodes = 2000;
inline constexpr float temperature = 1.0f;
inline constexpr int topK = 50;
inline constexpr int minNewTokens = 50;

// The orders matter: error messages list them, and speaker files are checked and fetched in it.
inline constexpr std::array<std::string_view, 4> speakers{"emily", "paul", "sophie", "steven"};
inline constexpr std::array<std::string_view, 7> emotions{"angry", "disgusted", "fearful", "happy",
                                                          "neutral", "sad", "surprised"};
inline constexpr std::string_view defaultSpeaker = "emily";
inline constexpr std::string_view defaultEmotion = "neutral";

inline constexpr int layerCount = 28;
inline constexpr int kvHeads = 4;
inline constexpr int headDim = 128;
// One layer's key (or value) cache: heads x positions x head width.
inline constexpr std::int64_t layerCacheElements = std::int64_t{kvHeads} * maxContext * headDim;

}  // namespace vocalith::NeuTtsConstants
