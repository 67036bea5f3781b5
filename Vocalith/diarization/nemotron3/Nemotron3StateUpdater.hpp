#pragma once
// Folds one chunk's model outputs into the speaker cache and FIFO: the chunk's valid core joins
// the FIFO, FIFO overflow moves into the speaker cache, and a full cache is compressed to the
// frames on which each speaker was most clearly talking alone, plus silence slots per speaker.
#include <cstdint>
#include <vector>

#include "diarization/nemotron3/Nemotron3Config.hpp"

namespace vocalith {

struct Nemotron3StateUpdater {
    Nemotron3StateUpdater(Nemotron3Config config, std::vector<float> silenceEmbedding)
        : config(std::move(config)), silenceEmbedding(std::move(silenceEmbedding)) {}

    // Rows missing from short inputs read as zeros, so a short model output never reads out of
    // bounds; the core is limited to the rows the high-resolution predictions hold.
    Nemotron3ChunkResult update(Nemotron3StreamingState& state, const std::vector<float>& chunkEmbeddings,
                                std::int64_t chunkEncLength, const std::vector<float>& predictions,
                                const std::vector<float>& highResPredictions, std::int64_t lc, std::int64_t rc) const;

    Nemotron3Config config;
    std::vector<float> silenceEmbedding;
};

}  // namespace vocalith
