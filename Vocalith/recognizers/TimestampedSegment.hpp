#pragma once
// One timed piece of a Paraformer transcript, in seconds from the start of the audio.
#include <string>

namespace vocalith {

struct TimestampedSegment {
    double startTime = 0;
    double endTime = 0;
    std::string text;
    bool operator==(const TimestampedSegment&) const = default;
};

}  // namespace vocalith
