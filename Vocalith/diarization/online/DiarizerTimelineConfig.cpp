#include "diarization/online/DiarizerTimelineConfig.hpp"

#include <algorithm>
#include <cmath>

namespace vocalith {

float evaluateActivity(DiarizerActivityType type, float p) {
    if (type == DiarizerActivityType::sigmoids) return p;
    if (std::isnan(p)) return p;
    p = std::min(p, 0.999999f);
    if (p <= 1e-6f) p = 1e-6f;
    return std::log(p / (1.0f - p));
}

std::int64_t nearestFrame(float seconds, float frameDuration) {
    const double q = static_cast<double>(seconds) / static_cast<double>(frameDuration);
    if (!std::isfinite(q) || std::fabs(q) > 9.0e18) return 0;
    return static_cast<std::int64_t>(std::round(q));
}

DiarizerTimelineConfig::DiarizerTimelineConfig(std::optional<std::int64_t> numSpeakers_,
                                               std::optional<float> frameDurationSeconds_, float onsetThreshold_,
                                               float offsetThreshold_, std::int64_t onsetPadFrames_,
                                               std::int64_t offsetPadFrames_, std::int64_t minFramesOn_,
                                               std::int64_t minFramesOff_, DiarizerActivityType activityType_,
                                               std::optional<std::int64_t> maxStoredFrames_, bool storeSegments_)
    : numSpeakers(numSpeakers_.value_or(1)),
      frameDurationSeconds(frameDurationSeconds_.value_or(0.08f)),
      onsetThreshold(onsetThreshold_),
      offsetThreshold(offsetThreshold_),
      onsetPadFrames(onsetPadFrames_),
      offsetPadFrames(offsetPadFrames_),
      minFramesOn(minFramesOn_),
      minFramesOff(minFramesOff_),
      maxStoredFrames(maxStoredFrames_),
      activityType(activityType_),
      storeSegments(storeSegments_) {}

DiarizerTimelineConfig DiarizerTimelineConfig::withSeconds(std::optional<std::int64_t> numSpeakers,
                                                           std::optional<float> frameDurationSeconds, float onset,
                                                           float offset, float onsetPadSeconds, float offsetPadSeconds,
                                                           float minDurationOn, float minDurationOff,
                                                           DiarizerActivityType activityType,
                                                           std::optional<std::int64_t> maxStoredFrames, bool storeSegments) {
    DiarizerTimelineConfig c(numSpeakers, frameDurationSeconds, onset, offset, 0, 0, 0, 0, activityType, maxStoredFrames,
                             storeSegments);
    c.setOnsetPadSeconds(onsetPadSeconds);
    c.setOffsetPadSeconds(offsetPadSeconds);
    c.setMinDurationOn(minDurationOn);
    c.setMinDurationOff(minDurationOff);
    return c;
}

DiarizerTimelineConfig DiarizerTimelineConfig::defaultConfig(std::int64_t numSpeakers, float frameDurationSeconds) {
    return DiarizerTimelineConfig(numSpeakers, frameDurationSeconds);
}

DiarizerTimelineConfig DiarizerTimelineConfig::sortformerDefault() { return DiarizerTimelineConfig(4, 0.08f); }

std::int64_t DiarizerTimelineConfig::framesFor(float seconds) const { return nearestFrame(seconds, frameDurationSeconds); }

}  // namespace vocalith
