#pragma once
// Constants of the batch recognizer, shared with the streaming recognizers.
#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "asr/Vocabulary.hpp"

namespace vocalith::ASRConstants {

inline constexpr int sampleRate = 16000;
inline constexpr int maxModelSamples = 240000;  // one model window
inline constexpr double maxDurationSeconds = 15.0;
inline constexpr double minimumAudioDurationSeconds = 0.3;
inline constexpr int melHopSize = 160;
inline constexpr int encoderSubsampling = 8;
inline constexpr int samplesPerEncoderFrame = 1280;
inline constexpr double secondsPerEncoderFrame = 0.08;
inline constexpr int encoderHiddenSize = 1024;
inline constexpr int decoderHiddenSize = 640;
inline constexpr int standardOverlapFrames = 25;
inline constexpr int duplicateFrameTolerance = 25;
inline constexpr double highWERThreshold = 0.15;
inline constexpr float minConfidence = 0.1f;
inline constexpr float maxConfidence = 1.0f;
inline constexpr std::string_view sentencePieceWordBoundary = "\u2581";
inline constexpr std::array<int, 3> punctuationTokens{7883, 7956, 8020};
const std::set<std::string, std::less<>>& sentenceFinalPunctuation();

// Encoder frames for a sample count, rounded up.
std::int64_t calculateEncoderFrames(std::int64_t samples);
// 0.3 s of samples at the rate, truncated (4800 at 16 kHz).
std::int64_t minimumRequiredSamples(int sampleRate);

// Ids whose piece, after one leading word mark or (failing that) one leading space, is a
// sentence-final punctuation mark.
std::set<int> punctuationTokenIds(const Vocabulary& vocabulary);

}  // namespace vocalith::ASRConstants
