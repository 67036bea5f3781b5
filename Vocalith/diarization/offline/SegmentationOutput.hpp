#pragma once
// What the powerset segmentation hands on: the whole file's frames per window, and one window at
// a time while it still runs.
#include <cstdint>
#include <vector>

namespace vocalith {

// Frame f of window c starts at chunkOffsets[c] + f x frameDuration seconds.
struct SegmentationOutput {
    std::vector<std::vector<std::vector<float>>> logProbs;        // window, frame, powerset class
    std::vector<std::vector<std::vector<float>>> speakerWeights;  // window, frame, local speaker (0 or 1)
    std::int64_t numChunks = 0;
    std::int64_t numFrames = 0;
    std::int64_t numSpeakers = 0;
    std::vector<double> chunkOffsets;
    double frameDuration = 0;
};

struct SegmentationChunk {
    std::int64_t chunkIndex = 0;
    double chunkOffsetSeconds = 0;
    double frameDuration = 0;
    std::vector<std::vector<float>> logProbs;
    std::vector<std::vector<float>> speakerWeights;
};

}  // namespace vocalith
