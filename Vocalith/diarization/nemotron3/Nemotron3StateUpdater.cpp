#include "diarization/nemotron3/Nemotron3StateUpdater.hpp"

#include <algorithm>

#include "diarization/SpeakerCacheCompressor.hpp"

namespace vocalith {

using nemotron3::checkedAdd;
using nemotron3::checkedMul;

namespace {

// Appends `rows` rows of `width` values of `src` from row `first` on; values past its end are zeros.
void appendRows(std::vector<float>& dst, const std::vector<float>& src, std::int64_t first, std::int64_t rows,
                std::int64_t width) {
    const std::int64_t from = checkedMul(first, width), count = checkedMul(rows, width);
    const std::int64_t size = static_cast<std::int64_t>(src.size());
    const std::int64_t avail = std::clamp<std::int64_t>(size - from, 0, count);
    if (avail > 0) dst.insert(dst.end(), src.begin() + from, src.begin() + from + avail);
    dst.insert(dst.end(), static_cast<std::size_t>(count - avail), 0.0f);
}

// Moves the first `popped` frames of the FIFO's sequence (its frames, then the chunk's core) into
// the speaker cache, which holds `cacheFrames`; a cache they overflow is compressed to its capacity.
// `cachePredsModel` are the model's predictions for the cached frames.
void pushIntoSpeakerCache(Nemotron3StreamingState& state, const Nemotron3Config& config,
                          const std::vector<float>& silenceEmbedding, const std::vector<float>& fifoSeqEmbs,
                          const std::vector<float>& fifoSeqPreds, const std::vector<float>& cachePredsModel,
                          std::int64_t cacheFrames, std::int64_t popped) {
    constexpr std::int64_t speakers = Nemotron3Config::numSpeakers;          // S
    constexpr std::int64_t embeddingDims = Nemotron3Config::preEncoderDims;  // D
    const std::int64_t cacheCapacity = config.spkcacheLen;                   // Lc
    const std::int64_t poppedCacheFrames = cacheFrames + popped;             // N
    if (poppedCacheFrames <= cacheCapacity) {
        if (popped > 0) {
            std::copy(fifoSeqEmbs.begin(), fifoSeqEmbs.begin() + popped * embeddingDims,
                      state.spkcache.begin() + cacheFrames * embeddingDims);
            std::copy(fifoSeqPreds.begin(), fifoSeqPreds.begin() + popped * speakers,
                      state.spkcachePreds.begin() + cacheFrames * speakers);
            state.spkcacheLength = poppedCacheFrames;
        }
        return;
    }
    std::vector<float> embs(state.spkcache.begin(), state.spkcache.begin() + cacheFrames * embeddingDims);
    embs.insert(embs.end(), fifoSeqEmbs.begin(), fifoSeqEmbs.begin() + popped * embeddingDims);
    std::vector<float> preds =
        state.spkcacheCompressed
            ? std::vector<float>(state.spkcachePreds.begin(), state.spkcachePreds.begin() + cacheFrames * speakers)
            : cachePredsModel;
    preds.insert(preds.end(), fifoSeqPreds.begin(), fifoSeqPreds.begin() + popped * speakers);
    const auto compressor =
        SpeakerCacheCompressor::fromConfig(config, speakers, embeddingDims, cacheCapacity, Nemotron3Config::maxIndex, false);
    auto compressed = compressor.compress(embs, preds, poppedCacheFrames, silenceEmbedding);
    std::fill(state.spkcache.begin(), state.spkcache.end(), 0.0f);
    std::fill(state.spkcachePreds.begin(), state.spkcachePreds.end(), 0.0f);
    std::copy_n(compressed.embs.begin(), std::min(compressed.embs.size(), state.spkcache.size()), state.spkcache.begin());
    std::copy_n(compressed.preds.begin(), std::min(compressed.preds.size(), state.spkcachePreds.size()),
                state.spkcachePreds.begin());
    state.spkcacheLength = cacheCapacity;
    state.spkcacheCompressed = true;
}

}  // namespace

Nemotron3ChunkResult Nemotron3StateUpdater::update(Nemotron3StreamingState& state,
                                                   const std::vector<float>& chunkEmbeddings,
                                                   std::int64_t chunkEncLength, const std::vector<float>& predictions,
                                                   const std::vector<float>& highResPredictions, std::int64_t lc,
                                                   std::int64_t rc) const {
    constexpr std::int64_t speakers = Nemotron3Config::numSpeakers;                        // S
    constexpr std::int64_t embeddingDims = Nemotron3Config::preEncoderDims;                // D
    constexpr std::int64_t upsample = Nemotron3Config::upsampleFactor;                     // U
    const std::int64_t chunkFrames = config.chunkEncFrames();                              // W
    const std::int64_t fifoCapacity = config.fifoLen;                                      // Lf
    const std::int64_t updatePeriod = config.spkcacheUpdatePeriod;                         // P
    const std::int64_t cacheFrames = state.spkcacheLength, fifoFrames = state.fifoLength;  // C, F
    lc = std::max<std::int64_t>(lc, 0);
    rc = std::max<std::int64_t>(rc, 0);

    std::int64_t coreFrames = std::min(std::max<std::int64_t>(0, chunkEncLength - lc),
                                       std::max<std::int64_t>(0, chunkFrames - lc - rc));  // V
    const std::int64_t coreRow = checkedAdd(checkedAdd(cacheFrames, fifoFrames), lc);
    // Never hand out probabilities the model did not produce.
    const std::int64_t hiRows = static_cast<std::int64_t>(highResPredictions.size()) / speakers;
    coreFrames = std::clamp<std::int64_t>(std::min(coreFrames, (hiRows - checkedMul(upsample, coreRow)) / upsample), 0,
                                          coreFrames);

    std::vector<float> cachePredsModel, fifoSeqPreds, fifoSeqEmbs;
    appendRows(cachePredsModel, predictions, 0, cacheFrames, speakers);
    appendRows(fifoSeqPreds, predictions, cacheFrames, fifoFrames, speakers);
    appendRows(fifoSeqPreds, predictions, coreRow, coreFrames, speakers);
    fifoSeqEmbs.assign(state.fifo.begin(), state.fifo.begin() + checkedMul(fifoFrames, embeddingDims));
    appendRows(fifoSeqEmbs, chunkEmbeddings, lc, coreFrames, embeddingDims);

    Nemotron3ChunkResult result;
    result.numSpeakers = speakers;
    result.frameCount = coreFrames * upsample;
    appendRows(result.probabilities, highResPredictions, checkedMul(upsample, coreRow), coreFrames * upsample,
               speakers);

    const std::int64_t sequenceFrames = fifoFrames + coreFrames;  // T
    // R: frames popped from the FIFO
    std::int64_t popped = 0;
    if (coreFrames == 0) popped = fifoFrames;
    else if (sequenceFrames > fifoCapacity)
        popped = std::min(std::max(updatePeriod, sequenceFrames - fifoCapacity), sequenceFrames);

    // New FIFO: what stays after the pop, zero-padded to capacity.
    std::fill(state.fifo.begin(), state.fifo.end(), 0.0f);
    std::fill(state.fifoPreds.begin(), state.fifoPreds.end(), 0.0f);
    const std::int64_t kept = std::min(sequenceFrames - popped, fifoCapacity);
    std::copy(fifoSeqEmbs.begin() + popped * embeddingDims, fifoSeqEmbs.begin() + (popped + kept) * embeddingDims,
              state.fifo.begin());
    std::copy(fifoSeqPreds.begin() + popped * speakers, fifoSeqPreds.begin() + (popped + kept) * speakers,
              state.fifoPreds.begin());
    state.fifoLength = kept;

    pushIntoSpeakerCache(state, config, silenceEmbedding, fifoSeqEmbs, fifoSeqPreds, cachePredsModel, cacheFrames,
                         popped);
    return result;
}

}  // namespace vocalith
