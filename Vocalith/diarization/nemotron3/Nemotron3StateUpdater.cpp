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

}  // namespace

Nemotron3ChunkResult Nemotron3StateUpdater::update(Nemotron3StreamingState& state,
                                                   const std::vector<float>& chunkEmbeddings,
                                                   std::int64_t chunkEncLength, const std::vector<float>& predictions,
                                                   const std::vector<float>& highResPredictions, std::int64_t lc,
                                                   std::int64_t rc) const {
    constexpr std::int64_t S = Nemotron3Config::numSpeakers, D = Nemotron3Config::preEncoderDims;
    constexpr std::int64_t U = Nemotron3Config::upsampleFactor;
    const std::int64_t W = config.chunkEncFrames(), Lc = config.spkcacheLen, Lf = config.fifoLen;
    const std::int64_t P = config.spkcacheUpdatePeriod;
    const std::int64_t C = state.spkcacheLength, F = state.fifoLength;
    lc = std::max<std::int64_t>(lc, 0);
    rc = std::max<std::int64_t>(rc, 0);

    std::int64_t V = std::min(std::max<std::int64_t>(0, chunkEncLength - lc), std::max<std::int64_t>(0, W - lc - rc));
    const std::int64_t coreRow = checkedAdd(checkedAdd(C, F), lc);
    // Never hand out probabilities the model did not produce.
    const std::int64_t hiRows = static_cast<std::int64_t>(highResPredictions.size()) / S;
    V = std::clamp<std::int64_t>(std::min(V, (hiRows - checkedMul(U, coreRow)) / U), 0, V);

    std::vector<float> cachePredsModel, fifoSeqPreds, fifoSeqEmbs;
    appendRows(cachePredsModel, predictions, 0, C, S);
    appendRows(fifoSeqPreds, predictions, C, F, S);
    appendRows(fifoSeqPreds, predictions, coreRow, V, S);
    fifoSeqEmbs.assign(state.fifo.begin(), state.fifo.begin() + checkedMul(F, D));
    appendRows(fifoSeqEmbs, chunkEmbeddings, lc, V, D);

    Nemotron3ChunkResult result;
    result.numSpeakers = S;
    result.frameCount = V * U;
    appendRows(result.probabilities, highResPredictions, checkedMul(U, coreRow), V * U, S);

    const std::int64_t T = F + V;
    std::int64_t R = 0;
    if (V == 0) R = F;
    else if (T > Lf) R = std::min(std::max(P, T - Lf), T);

    // New FIFO: what stays after the pop, zero-padded to capacity.
    std::fill(state.fifo.begin(), state.fifo.end(), 0.0f);
    std::fill(state.fifoPreds.begin(), state.fifoPreds.end(), 0.0f);
    const std::int64_t kept = std::min(T - R, Lf);
    std::copy(fifoSeqEmbs.begin() + R * D, fifoSeqEmbs.begin() + (R + kept) * D, state.fifo.begin());
    std::copy(fifoSeqPreds.begin() + R * S, fifoSeqPreds.begin() + (R + kept) * S, state.fifoPreds.begin());
    state.fifoLength = kept;

    const std::int64_t N = C + R;
    if (N <= Lc) {
        if (R > 0) {
            std::copy(fifoSeqEmbs.begin(), fifoSeqEmbs.begin() + R * D, state.spkcache.begin() + C * D);
            std::copy(fifoSeqPreds.begin(), fifoSeqPreds.begin() + R * S, state.spkcachePreds.begin() + C * S);
            state.spkcacheLength = N;
        }
        return result;
    }
    std::vector<float> embs(state.spkcache.begin(), state.spkcache.begin() + C * D);
    embs.insert(embs.end(), fifoSeqEmbs.begin(), fifoSeqEmbs.begin() + R * D);
    std::vector<float> preds = state.spkcacheCompressed
                                   ? std::vector<float>(state.spkcachePreds.begin(), state.spkcachePreds.begin() + C * S)
                                   : cachePredsModel;
    preds.insert(preds.end(), fifoSeqPreds.begin(), fifoSeqPreds.begin() + R * S);
    const SpeakerCacheCompressor compressor{S,
                                            D,
                                            Lc,
                                            config.spkcacheSilFramesPerSpk,
                                            config.predScoreThreshold,
                                            config.scoresBoostLatest,
                                            config.strongBoostRate,
                                            config.weakBoostRate,
                                            config.minPosScoresRate,
                                            Nemotron3Config::maxIndex,
                                            false};
    auto compressed = compressor.compress(embs, preds, N, silenceEmbedding);
    std::fill(state.spkcache.begin(), state.spkcache.end(), 0.0f);
    std::fill(state.spkcachePreds.begin(), state.spkcachePreds.end(), 0.0f);
    std::copy_n(compressed.embs.begin(), std::min(compressed.embs.size(), state.spkcache.size()), state.spkcache.begin());
    std::copy_n(compressed.preds.begin(), std::min(compressed.preds.size(), state.spkcachePreds.size()),
                state.spkcachePreds.begin());
    state.spkcacheLength = Lc;
    state.spkcacheCompressed = true;
    return result;
}

}  // namespace vocalith
