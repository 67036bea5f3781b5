#pragma once
// Cuts the features of a whole recording into chunk windows: a core with whatever left and right
// context exists, zero-padded to the model's window.
#include <cstdint>
#include <optional>
#include <vector>

#include "diarization/nemotron3/Nemotron3Config.hpp"

namespace vocalith {

struct Nemotron3Chunk {
    std::vector<float> features;  // chunkMelFrames x melFeatures, time-major, zero-padded
    std::int64_t length;          // valid mel frames
    std::int64_t leftOffset;      // context mel frames present before the core
    std::int64_t rightOffset;     // and after it
};

struct Nemotron3FeatureLoader {
    Nemotron3FeatureLoader(const Nemotron3Config& config, std::vector<float> featSeq, std::int64_t featLength,
                           std::int64_t featSeqLength);

    std::optional<Nemotron3Chunk> next();

    std::int64_t lcMel, rcMel, coreMel, melFeatures, capacityMel;
    std::vector<float> featSeq;
    std::int64_t featLength;
    std::int64_t featSeqLength;
    std::int64_t startFeat = 0;
};

}  // namespace vocalith
