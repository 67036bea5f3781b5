#include "diarization/online/DiarizerSegment.hpp"

#include <algorithm>

#include "diarization/online/DiarizerTimelineConfig.hpp"

namespace vocalith {

DiarizerSegment::DiarizerSegment(std::int64_t speakerIndex_, std::int64_t startFrame_, std::int64_t endFrame_,
                                 bool finalized, float frameDurationSeconds_, float activity_)
    : speakerIndex(speakerIndex_),
      startFrame(startFrame_),
      endFrame(endFrame_),
      isFinalized(finalized),
      frameDurationSeconds(frameDurationSeconds_),
      activity(activity_) {}

DiarizerSegment DiarizerSegment::fromTimes(std::int64_t speakerIndex, float startTime, float endTime, bool finalized,
                                           float frameDurationSeconds, float activity) {
    return DiarizerSegment(speakerIndex, nearestFrame(startTime, frameDurationSeconds),
                           nearestFrame(endTime, frameDurationSeconds), finalized, frameDurationSeconds, activity);
}

void DiarizerSegment::absorb(const DiarizerSegment& other) {
    const auto l1 = static_cast<float>(length()), l2 = static_cast<float>(other.length());
    activity = l1 + l2 > 0 ? (activity * l1 + other.activity * l2) / (l1 + l2) : 0.0f;
    startFrame = std::min(startFrame, other.startFrame);
    endFrame = std::max(endFrame, other.endFrame);
}

}  // namespace vocalith
