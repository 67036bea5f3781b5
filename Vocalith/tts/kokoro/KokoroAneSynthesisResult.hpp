#pragma once
// What one Kokoro synthesis call gives back: the samples and how they were made.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vocalith {

// Wall-clock milliseconds of each stage's prediction.
struct KokoroAneStageTimings {
    double albert = 0;
    double postAlbert = 0;
    double alignment = 0;
    double prosody = 0;
    double noise = 0;
    double vocoder = 0;
    double tail = 0;

    double totalMs() const { return albert + postAlbert + alignment + prosody + noise + vocoder + tail; }
    bool operator==(const KokoroAneStageTimings&) const = default;
};

struct KokoroAneSynthesisResult {
    std::vector<float> samples;  // mono
    int sampleRate = 24000;
    int encoderTokens = 0;       // token ids fed in, boundary ids included
    int acousticFrames = 0;      // sum of the predicted durations
    std::vector<std::int32_t> inputIds;
    std::vector<std::int32_t> predictedDurations;
    std::optional<std::string> normalizedText;  // filled by the manager
    std::string phonemes;                       // filled by the manager
    KokoroAneStageTimings timings;

    double durationSeconds() const {
        return sampleRate > 0 ? static_cast<double>(samples.size()) / sampleRate : 0.0;
    }
};

}  // namespace vocalith
