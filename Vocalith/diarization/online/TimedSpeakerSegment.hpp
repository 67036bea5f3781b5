#pragma once
// One stretch of audio attributed to one speaker. Every segment made gets a fresh id, so two
// segments built from the same values are still two segments.
#include <string>
#include <vector>

#include "runtime/UUID.hpp"

namespace vocalith {

struct TimedSpeakerSegment {
    TimedSpeakerSegment(std::string speakerId, std::vector<float> embedding, float startTimeSeconds,
                        float endTimeSeconds, float qualityScore)
        : speakerId(std::move(speakerId)),
          embedding(std::move(embedding)),
          startTimeSeconds(startTimeSeconds),
          endTimeSeconds(endTimeSeconds),
          qualityScore(qualityScore) {}

    // May be negative: nothing checks that the end lies after the start.
    float durationSeconds() const { return endTimeSeconds - startTimeSeconds; }

    UUID id = UUID::random();
    std::string speakerId;
    std::vector<float> embedding;
    float startTimeSeconds;
    float endTimeSeconds;
    float qualityScore;
};

}  // namespace vocalith
