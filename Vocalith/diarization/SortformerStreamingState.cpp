#include "diarization/SortformerStreamingState.hpp"

namespace vocalith {

SortformerStreamingState::SortformerStreamingState(const SortformerConfig& c)
    : meanSilenceEmbedding(static_cast<std::size_t>(c.preEncoderDims), 0.0f) {
    spkcache.reserve(static_cast<std::size_t>((c.spkcacheLen + c.spkcacheUpdatePeriod) * c.preEncoderDims));
    fifo.reserve(static_cast<std::size_t>((c.fifoLen + c.chunkLen) * c.preEncoderDims));
}

void SortformerStreamingState::cleanup() {
    spkcache.clear();
    fifo.clear();
    meanSilenceEmbedding.clear();
    spkcachePreds.reset();
    fifoPreds.reset();
    spkcacheLength = fifoLength = silenceFrameCount = 0;
}

}  // namespace vocalith
