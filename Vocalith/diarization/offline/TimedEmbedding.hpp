#pragma once
// One local speaker's embedding in one window, with the frames it was taken from and its PLDA features.
#include <cstdint>
#include <vector>

namespace vocalith {

struct TimedEmbedding {
    std::int64_t chunkIndex = 0;
    std::int64_t speakerIndex = 0;
    std::int64_t startFrame = 0;  // first frame whose mask weight exceeds 0.001
    std::int64_t endFrame = 0;    // last such frame, inclusive
    std::vector<float> frameWeights;
    double startTime = 0;
    double endTime = 0;
    std::vector<float> embedding256;
    std::vector<double> rho128;
};

}  // namespace vocalith
