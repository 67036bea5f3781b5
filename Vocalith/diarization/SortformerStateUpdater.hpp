#pragma once
// Folds one streaming Sortformer chunk into the FIFO and speaker cache, learning the mean
// embedding of silent frames on the way, and splits the chunk's probabilities into the confirmed
// core and the tentative right context.
#include <cstdint>
#include <vector>

#include "diarization/SortformerConfig.hpp"
#include "diarization/SortformerStreamingState.hpp"
#include "runtime/AppLogger.hpp"

namespace vocalith {

struct StreamingUpdateResult {
    std::vector<float> confirmed;
    std::vector<float> tentative;
    std::int64_t numSpeakers = 0;
    std::int64_t confirmedFrameCount() const;
    std::int64_t tentativeFrameCount() const;
};

struct SortformerStateUpdater {
    explicit SortformerStateUpdater(SortformerConfig config);

    // Throws SortformerError::insufficientPredsLength / insufficientChunkLength for short model outputs.
    StreamingUpdateResult streamingUpdate(SortformerStreamingState& state, const std::vector<float>& chunk,
                                          const std::vector<float>& preds, std::int64_t leftContext,
                                          std::int64_t rightContext) const;

    static std::vector<float> applySigmoid(const std::vector<float>& values);

    AppLogger logger;
    SortformerConfig config;

private:
    void updateSilenceProfile(SortformerStreamingState& state, const std::vector<float>& embs,
                              const std::vector<float>& preds, std::int64_t frameCount) const;
    void compressSpkcache(SortformerStreamingState& state) const;
};

}  // namespace vocalith
