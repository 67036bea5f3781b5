#pragma once
// The speakers of a recording diarized a window at a time: each window's speakers, as the library
// found them, are joined to the speakers of the windows before by their voice prints.
#include <cstdint>
#include <optional>
#include <vector>

namespace whospoke {

class SpeakerJoin {
public:
    // A voice print of one of a window's speakers (any length; compared by direction), or none
    // when none could be made, and the seconds that speaker spoke in the window.
    struct WindowSpeaker {
        std::optional<std::vector<float>> print;
        double seconds = 0;
    };

    // `threshold`: the cosine distance under which two prints are one speaker, as the library
    // clusters (0 is the library's default of 0.5). `fixedCount` above 0: the recording has that
    // many speakers, and the closest are merged until no more remain.
    SpeakerJoin(float threshold, std::int32_t fixedCount);

    // The recording's speaker of each of a window's speakers, in their order: the known speaker
    // nearest its print when that is within the threshold (several of one window may be the same
    // one: the library splits a voice it hears in two ways), else a new one. A speaker without a
    // print is a speaker of its own.
    std::vector<std::int32_t> join(const std::vector<WindowSpeaker>& speakers);

    // After the last window: the speakers still within the threshold of one another (two halves of
    // one voice that windows made before they could be told alike) are merged, closest first, as
    // long as more than a fixed count remain.
    void finish();

    // The speaker that an id `join` gave earlier stands for now (merges join ids).
    std::int32_t resolve(std::int32_t id);

private:
    struct Speaker {
        std::vector<double> sum;  // the unit prints, each weighted by its seconds
        std::int32_t parent;
    };

    // Merges the closest two printed speakers while more than `floor` remain and, when
    // `withinThreshold`, while those two are within the threshold.
    void mergeClosest(std::size_t floor, bool withinThreshold);

    double maxDistance_;
    std::int32_t fixedCount_;
    std::vector<Speaker> speakers_;      // by id
    std::vector<std::int32_t> printed_;  // ids with a print that stand for themselves, ascending
};

}  // namespace whospoke
