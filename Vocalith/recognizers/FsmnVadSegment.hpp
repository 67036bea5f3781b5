#pragma once
// One stretch of speech found by the FSMN detector, in milliseconds from the start of the audio.
namespace vocalith {

struct FsmnVadSegment {
    int startMs = 0;
    int endMs = 0;
    bool operator==(const FsmnVadSegment&) const = default;
};

}  // namespace vocalith
