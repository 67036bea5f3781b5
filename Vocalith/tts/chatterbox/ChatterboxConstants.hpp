#pragma once
// Shapes, token ids, buckets, sample rate, standard sampling settings and languages of the
// multilingual Chatterbox engine. The model file names carry the same figures (T256, M1024, N500,
// T1000).
#include <array>
#include <cstdint>
#include <string_view>

namespace vocalith::ChatterboxConstants {

inline constexpr int hiddenSize = 1024;
inline constexpr int textVocabSize = 2454;
inline constexpr int outputVocabSize = 8194;
inline constexpr int prefillLength = 256;
inline constexpr int maxContext = 1024;
inline constexpr int melFrameBucket = 1000;
inline constexpr int sampleRate = 24000;
inline constexpr int samplesPerMelFrame = 480;
inline constexpr int melChannels = 80;
inline constexpr int layerCount = 30;
inline constexpr int kvHeads = 16;
inline constexpr int headDim = 64;
inline constexpr int condLength = 34;
inline constexpr int startTextToken = 255;
inline constexpr int stopTextToken = 0;
inline constexpr int startSpeechToken = 6561;
inline constexpr int stopSpeechToken = 6562;
inline constexpr int speechVocabSize = 6561;
inline constexpr int flowTokenBucket = 500;
inline constexpr int hiftHarmonics = 9;
inline constexpr float cfgWeight = 0.5f;
inline constexpr float temperature = 0.8f;
inline constexpr float repetitionPenalty = 2.0f;
inline constexpr float minP = 0.05f;
inline constexpr float topP = 1.0f;
inline constexpr int maxNewTokens = 1000;
inline constexpr std::string_view defaultLanguage = "en";
inline constexpr std::string_view defaultVoice = "default";

// Sorted ascending; only these pass the synthesizer's language check (after lower-casing).
inline constexpr std::array<std::string_view, 18> supportedLanguages{
    "ar", "da", "de", "el", "en", "es", "fi", "fr", "hi", "it", "ms", "nl", "no", "pl", "pt", "sv", "sw", "tr"};
inline constexpr std::array<std::string_view, 5> unsupportedLanguages{"zh", "ja", "he", "ko", "ru"};

constexpr bool isSupportedLanguage(std::string_view code) {
    for (auto c : supportedLanguages)
        if (c == code) return true;
    return false;
}

}  // namespace vocalith::ChatterboxConstants
