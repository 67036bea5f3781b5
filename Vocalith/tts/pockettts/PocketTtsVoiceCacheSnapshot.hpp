#pragma once
// A built-in voice as a precomputed transformer key/value cache, one entry per layer.
#include <cstdint>
#include <vector>

namespace vocalith {

struct PocketTtsVoiceCacheSnapshot {
    struct LayerCache {
        std::vector<float> cache;  // shape [2, 1, S, 16, 64], row-major, as stored
        std::int64_t offset = 0;   // the layer's position counter
    };
    std::vector<LayerCache> layers;
    std::int64_t cacheSeqLen = 0;  // S, shared by all layers
};

}  // namespace vocalith
