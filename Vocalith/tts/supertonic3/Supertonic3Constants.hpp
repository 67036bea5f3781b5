#pragma once
// Fixed numbers and language lists of the Supertonic-3 engine.
#include <array>
#include <cstdint>
#include <string_view>

namespace vocalith::Supertonic3Constants {

inline constexpr std::int64_t sampleRate = 44100;
inline constexpr std::int64_t baseChunkSize = 512;
inline constexpr std::int64_t chunkCompressFactor = 6;
inline constexpr std::int64_t latentDim = 24;
inline constexpr std::int64_t ttlStyleTokens = 50;
inline constexpr std::int64_t ttlStyleDim = 256;
inline constexpr std::int64_t dpStyleTokens = 8;
inline constexpr std::int64_t dpStyleDim = 16;
inline constexpr std::int64_t textEmbDim = 256;
inline constexpr std::int64_t textTFixed = 128;
inline constexpr std::int64_t defaultTotalSteps = 8;
inline constexpr float defaultSpeed = 1.05f;
inline constexpr float defaultSilenceDuration = 0.05f;
// Bounds of what a caller or a model may ask for: one chunk of text never speaks for ten
// minutes, a pause between chunks is a pause, and the estimator loop is a handful of steps.
inline constexpr float maxChunkSeconds = 600.0f;
inline constexpr float maxSilenceSeconds = 60.0f;
inline constexpr std::int64_t maxTotalSteps = 1000;
inline constexpr std::int64_t maxChunkLengthLatin = 70;
inline constexpr std::int64_t maxChunkLengthCJK = 57;

inline constexpr std::array<std::string_view, 32> availableLanguages{
    "en", "ko", "ja", "ar", "bg", "cs", "da", "de", "el", "es", "et", "fi", "fr", "hi", "hr", "hu",
    "id", "it", "lt", "lv", "nl", "pl", "pt", "ro", "ru", "sk", "sl", "sv", "tr", "uk", "vi", "na"};
inline constexpr std::array<std::string_view, 2> cjkLanguages{"ko", "ja"};

constexpr bool isAvailableLanguage(std::string_view code) {
    for (auto l : availableLanguages)
        if (l == code) return true;
    return false;
}
constexpr bool isCjkLanguage(std::string_view code) {
    for (auto l : cjkLanguages)
        if (l == code) return true;
    return false;
}

}  // namespace vocalith::Supertonic3Constants
