#pragma once
// Windows over a recording that is read as it passes, never held whole: each window is the samples
// of some ranges of the recording (its pieces) laid end to end, in the order given.
#include <cstddef>
#include <functional>
#include <span>
#include <vector>

#include "recording_reader.hpp"

namespace whospoke {

struct SampleRange {
    std::size_t first = 0;
    std::size_t last = 0;  // one past
};

class RecordingWindows {
public:
    // A window of `pieces` (none empty); its index.
    std::size_t add(std::span<const SampleRange> pieces);

    std::size_t size() const { return lengths_.size(); }
    std::span<const SampleRange> pieces(std::size_t window) const;
    std::size_t length(std::size_t window) const { return lengths_[window]; }

private:
    std::vector<SampleRange> pieces_;
    std::vector<std::size_t> firstPiece_;  // of each window, into `pieces_`
    std::vector<std::size_t> lengths_;
};

using WindowVisit = std::function<void(std::size_t window, std::span<const float> samples)>;

// Samples of windows of several pieces held at once, waiting for their other pieces to pass.
inline constexpr std::size_t kHeldWindowSamples = std::size_t{1} << 21;

// Reads `audio` from its first sample and calls `visit` once for each window with its samples:
// windows of one piece in the order they start (views into what was read), the others as they
// complete. Windows of several pieces whose samples would hold more than `heldSamples` at once
// wait for another reading of the recording, so that what is held stays bounded whatever order
// the pieces have. Throws ChainError when the recording ends before a window does.
void gatherWindows(RecordingReader& audio, const RecordingWindows& windows, const WindowVisit& visit,
                   std::size_t heldSamples = kHeldWindowSamples);

}  // namespace whospoke
