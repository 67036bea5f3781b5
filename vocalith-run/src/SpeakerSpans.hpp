#pragma once
// The plain records the diarization commands exchange: who speaks when, the caller's timed text,
// and text attributed to a speaker.
#include <string>

namespace vocalith_run {

struct SpeakerSpan {
    std::string speakerId;  // the engine's own identifier
    float startTimeSeconds = 0;
    float endTimeSeconds = 0;
};

struct InputSegment {
    double start = 0;
    double end = 0;
    std::string text;
};

struct DiarizedSegment {
    double start = 0;
    double end = 0;
    std::string text;
    std::string speaker;  // "Speaker N"
};

}  // namespace vocalith_run
