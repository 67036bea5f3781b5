#pragma once
// How a diarizer timeline turns per-frame speaker predictions into segments: thresholds, padding
// and minimum durations in frames, how much history it keeps, and how activity is averaged.
#include <cstdint>
#include <optional>

namespace vocalith {

enum class DiarizerActivityType { sigmoids, logits };

// The value a prediction adds to a segment's activity: the prediction itself, or its logit
// (clamped to [1e-6, 0.999999] first, so neither end gives an infinity).
float evaluateActivity(DiarizerActivityType type, float prediction);

struct DiarizerTimelineConfig {
    DiarizerTimelineConfig(std::optional<std::int64_t> numSpeakers = std::nullopt,
                           std::optional<float> frameDurationSeconds = std::nullopt, float onsetThreshold = 0.5f,
                           float offsetThreshold = 0.5f, std::int64_t onsetPadFrames = 0, std::int64_t offsetPadFrames = 0,
                           std::int64_t minFramesOn = 0, std::int64_t minFramesOff = 0,
                           DiarizerActivityType activityType = DiarizerActivityType::sigmoids,
                           std::optional<std::int64_t> maxStoredFrames = std::nullopt, bool storeSegments = true);

    // The same with the four durations in seconds (each to the nearest frame count).
    static DiarizerTimelineConfig withSeconds(std::optional<std::int64_t> numSpeakers,
                                              std::optional<float> frameDurationSeconds, float onsetThreshold,
                                              float offsetThreshold, float onsetPadSeconds, float offsetPadSeconds,
                                              float minDurationOn, float minDurationOff,
                                              DiarizerActivityType activityType = DiarizerActivityType::sigmoids,
                                              std::optional<std::int64_t> maxStoredFrames = std::nullopt,
                                              bool storeSegments = true);

    static DiarizerTimelineConfig defaultConfig(std::int64_t numSpeakers, float frameDurationSeconds);
    static DiarizerTimelineConfig sortformerDefault();

    float onsetPadSeconds() const { return static_cast<float>(onsetPadFrames) * frameDurationSeconds; }
    float offsetPadSeconds() const { return static_cast<float>(offsetPadFrames) * frameDurationSeconds; }
    float minDurationOn() const { return static_cast<float>(minFramesOn) * frameDurationSeconds; }
    float minDurationOff() const { return static_cast<float>(minFramesOff) * frameDurationSeconds; }
    void setOnsetPadSeconds(float seconds) { onsetPadFrames = framesFor(seconds); }
    void setOffsetPadSeconds(float seconds) { offsetPadFrames = framesFor(seconds); }
    void setMinDurationOn(float seconds) { minFramesOn = framesFor(seconds); }
    void setMinDurationOff(float seconds) { minFramesOff = framesFor(seconds); }

    // Nearest whole frame count, halves away from zero; 0 when the quotient is not finite.
    std::int64_t framesFor(float seconds) const;

    std::int64_t numSpeakers;
    float frameDurationSeconds;
    float onsetThreshold;
    float offsetThreshold;
    std::int64_t onsetPadFrames;
    std::int64_t offsetPadFrames;
    std::int64_t minFramesOn;
    std::int64_t minFramesOff;
    std::optional<std::int64_t> maxStoredFrames;
    DiarizerActivityType activityType;
    bool storeSegments;
};

// Nearest whole number of `frameDuration` in `seconds`, halves away from zero; 0 when not finite.
std::int64_t nearestFrame(float seconds, float frameDuration);

}  // namespace vocalith
