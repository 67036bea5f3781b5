#pragma once
// What the streaming Sortformer carries between chunks: FIFO, speaker cache (arrays that grow
// with pops and are cut back by compression) and the running mean of silent frames.
#include <cstdint>
#include <optional>
#include <vector>

#include "diarization/SortformerConfig.hpp"

namespace vocalith {

struct SortformerStreamingState {
    explicit SortformerStreamingState(const SortformerConfig& config);
    void cleanup();

    std::vector<float> spkcache;
    std::int64_t spkcacheLength = 0;
    std::optional<std::vector<float>> spkcachePreds;
    std::vector<float> fifo;
    std::int64_t fifoLength = 0;
    std::optional<std::vector<float>> fifoPreds;
    std::vector<float> meanSilenceEmbedding;
    std::int64_t silenceFrameCount = 0;
};

}  // namespace vocalith
