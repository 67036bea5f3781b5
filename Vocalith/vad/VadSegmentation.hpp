#pragma once
// Speech segments of a whole recording from per-window speech probabilities: hysteresis between
// an onset and an offset threshold, short runs dropped, short silences bridged, over-long runs cut
// at the most suitable silence inside them, padding on both sides.
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vocalith {

class VadSegmentationConfigError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

struct VadSegmentationConfig {
    double minSpeechDuration = 0.15;
    double minSilenceDuration = 0.75;
    double maxSpeechDuration = 14.0;  // infinity: no limit
    double speechPadding = 0.1;
    float silenceThresholdForSplit = 0.3f;
    std::optional<float> negativeThreshold;
    float negativeThresholdOffset = 0.15f;
    double minSilenceAtMaxSpeech = 0.098;
    bool useMaxPossibleSilenceAtMaxSpeech = true;

    VadSegmentationConfig() = default;
    // Throws VadSegmentationConfigError naming the first value out of range.
    VadSegmentationConfig(double minSpeechDuration, double minSilenceDuration, double maxSpeechDuration,
                          double speechPadding, float silenceThresholdForSplit, std::optional<float> negativeThreshold,
                          float negativeThresholdOffset, double minSilenceAtMaxSpeech,
                          bool useMaxPossibleSilenceAtMaxSpeech);

    static VadSegmentationConfig defaultConfig() { return {}; }

    // What is wrong with the values, or nothing.
    std::optional<std::string> validate() const;

    // negativeThreshold, else max(base - offset, 0.01).
    float effectiveNegativeThreshold(float baseThreshold) const;
    // Onset threshold: the detector's threshold, or min(negativeThreshold + offset, 1).
    float onsetThreshold(float detectorThreshold) const;
};

struct VadSegment {
    double startTime = 0.0;  // seconds from the start of the audio
    double endTime = 0.0;

    double duration() const { return endTime - startTime; }
    std::int64_t startSample(int sampleRate = 16000) const;
    std::int64_t endSample(int sampleRate = 16000) const;
    std::int64_t sampleCount(int sampleRate = 16000) const { return endSample(sampleRate) - startSample(sampleRate); }
    bool operator==(const VadSegment&) const = default;
};

// A time in seconds as a sample position, truncated; exact for times made from whole samples.
std::int64_t secondsToSample(double seconds, int sampleRate);

// Sample quantities of a configuration (durations x 16000, truncated).
struct VadSampleQuantities {
    std::int64_t minSpeech;
    std::int64_t padding;
    std::optional<std::int64_t> maxSpeech;  // none: no limit
    std::int64_t minSilence;
    std::int64_t candidateSilence;
    static VadSampleQuantities of(const VadSegmentationConfig& config);
};

using SampleRange = std::pair<std::int64_t, std::int64_t>;  // [start, end)

// Padded speech ranges of one whole-buffer run (window i covers samples 4096 i ..), in order.
std::vector<SampleRange> detectSpeechSampleRanges(const std::vector<float>& probabilities,
                                                  std::int64_t audioLengthSamples, float detectorThreshold,
                                                  const VadSegmentationConfig& config);

// The ranges before padding, and the padding step alone.
std::vector<SampleRange> detectUnpaddedSpeechRanges(const std::vector<float>& probabilities,
                                                    std::int64_t audioLengthSamples, float detectorThreshold,
                                                    const VadSegmentationConfig& config);
std::vector<SampleRange> padSpeechRanges(std::vector<SampleRange> ranges, std::int64_t padding,
                                         std::int64_t audioLengthSamples);

}  // namespace vocalith
