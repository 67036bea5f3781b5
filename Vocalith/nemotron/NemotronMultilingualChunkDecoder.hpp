#pragma once
// The per-chunk work of the multilingual recognizer: mel and encoder (with the next chunk's
// computed ahead when given), the token search on whichever decode path the loaded models allow,
// and the blank-span rescue. It runs inside the recognizer's operations, on its state.
#include <cstdint>
#include <optional>
#include <span>

namespace vocalith {

class StreamingNemotronMultilingualAsrManager;

class NemotronMultilingualChunkDecoder {
public:
    virtual ~NemotronMultilingualChunkDecoder() = default;

    // Decodes one chunk of chunkMelFrames x 160 samples; appends tokens and timings, advances the
    // caches, the decoder state, the frame base and the chunk counters, and calls the partial
    // callback after a chunk that emitted tokens.
    virtual void processChunk(StreamingNemotronMultilingualAsrManager& manager, std::span<const float> chunk,
                              std::optional<std::span<const float>> nextChunk) = 0;
    // Follows loud windows of a decoded chunk that starts at encoder frame `chunkStartFrame`,
    // closing (and maybe re-decoding) a span after two quiet windows.
    virtual void updateRescueSpans(StreamingNemotronMultilingualAsrManager& manager, std::span<const float> chunk,
                                   std::int64_t chunkStartFrame) = 0;
    // Closes the open span and re-decodes it when it produced no words.
    virtual void closeSpanAndMaybeRescue(StreamingNemotronMultilingualAsrManager& manager) = 0;
};

}  // namespace vocalith
