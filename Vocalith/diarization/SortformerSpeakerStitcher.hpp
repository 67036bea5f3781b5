#pragma once
// Matches the speaker slots of a new window to the timeline's slots over the frames they share:
// the one-to-one order under which the two agree best, found by trying every order.
#include <cstdint>
#include <vector>

namespace vocalith::SortformerSpeakerStitcher {

// Entry w is the global slot of window slot w. Identity when frames <= 0 or an array is short;
// empty for no slots. Frame-major arrays (frame f, slot s at f * numSpeakers + s).
std::vector<std::int64_t> alignment(const std::vector<float>& global, const std::vector<float>& window,
                                    std::int64_t frames, std::int64_t numSpeakers);

}  // namespace vocalith::SortformerSpeakerStitcher
