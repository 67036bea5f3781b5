#pragma once
// Cuts the features of a whole recording into Sortformer chunks; every chunk returned has its full
// right context, so the frames after the last such chunk are not returned.
#include <cstdint>
#include <optional>
#include <vector>

#include "diarization/SortformerConfig.hpp"

namespace vocalith {

struct SortformerFeatureLoader {
    struct Chunk {
        std::vector<float> chunkFeatures;  // frame-major rows of melFeatures values
        std::int64_t chunkLength;
        std::int64_t leftOffset;
        std::int64_t rightOffset;
    };

    SortformerFeatureLoader(const SortformerConfig& config, const std::vector<float>& audio);
    // From features already computed (frame-major), their mel length and frame count.
    SortformerFeatureLoader(const SortformerConfig& config, std::vector<float> featSeq, std::int64_t featLength,
                            std::int64_t featSeqLength);

    std::optional<Chunk> next();

    std::int64_t numChunks = 0;
    std::int64_t lc, rc, chunkLen, melFeatures;
    std::vector<float> featSeq;
    std::int64_t featLength = 0;
    std::int64_t featSeqLength = 0;
    std::int64_t startFeat = 0;
    std::int64_t endFeat = 0;
};

}  // namespace vocalith
