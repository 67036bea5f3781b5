#include "diarization/SortformerStateUpdater.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "diarization/SortformerError.hpp"
#include "diarization/SpeakerCacheCompressor.hpp"

namespace vocalith {

namespace {

std::string shortBy(const char* what, std::int64_t needed, std::int64_t available) {
    return std::string(what) + ": " + std::to_string(needed) + " > " + std::to_string(available);
}

std::vector<float> rows(const std::vector<float>& v, std::int64_t first, std::int64_t count, std::int64_t width) {
    return {v.begin() + first * width, v.begin() + (first + count) * width};
}

}  // namespace

std::int64_t StreamingUpdateResult::confirmedFrameCount() const {
    if (numSpeakers == 0) std::abort();
    return static_cast<std::int64_t>(confirmed.size()) / numSpeakers;
}
std::int64_t StreamingUpdateResult::tentativeFrameCount() const {
    if (numSpeakers == 0) std::abort();
    return static_cast<std::int64_t>(tentative.size()) / numSpeakers;
}

SortformerStateUpdater::SortformerStateUpdater(SortformerConfig config_)
    : logger("SortformerStateUpdater"), config(std::move(config_)) {}

std::vector<float> SortformerStateUpdater::applySigmoid(const std::vector<float>& values) {
    std::vector<float> out(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) out[i] = 1.0f / (1.0f + std::exp(-values[i]));
    return out;
}

StreamingUpdateResult SortformerStateUpdater::streamingUpdate(SortformerStreamingState& state,
                                                              const std::vector<float>& chunk,
                                                              const std::vector<float>& preds, std::int64_t lc,
                                                              std::int64_t rc) const {
    const std::int64_t speakers = config.numSpeakers, embeddingDims = config.preEncoderDims;  // S, D
    const std::int64_t cacheFrames = state.spkcacheLength, fifoFrames = state.fifoLength;     // C, F
    const std::int64_t available = static_cast<std::int64_t>(preds.size());
    if (fifoFrames > 0) {
        const std::int64_t need = speakers * (cacheFrames + fifoFrames);
        if (available < need) throw SortformerError::insufficientPredsLength(shortBy("Not enough predictions for FIFO in streaming update", need, available));
        state.fifoPreds = rows(preds, cacheFrames, fifoFrames, speakers);
    }
    const std::int64_t chunkFrames = static_cast<std::int64_t>(chunk.size()) / embeddingDims;  // A
    lc = std::max<std::int64_t>(lc, 0);
    rc = std::max<std::int64_t>(rc, 0);
    const std::int64_t coreFrames = chunkFrames - lc - rc;  // K
    // A window shorter than its two contexts has no core to read.
    if (coreFrames < 0)
        throw SortformerError::insufficientChunkLength(shortBy("Not enough chunk embeddings for streaming update",
                                                               (lc + rc) * embeddingDims,
                                                               static_cast<std::int64_t>(chunk.size())));
    if (static_cast<std::int64_t>(chunk.size()) < (lc + coreFrames) * embeddingDims)
        throw SortformerError::insufficientChunkLength(shortBy("Not enough chunk embeddings for streaming update",
                                                               (lc + coreFrames) * embeddingDims,
                                                               static_cast<std::int64_t>(chunk.size())));
    const std::int64_t needAll = speakers * (cacheFrames + fifoFrames + chunkFrames),
                       needCore = speakers * (cacheFrames + fifoFrames + lc + coreFrames);
    if (available < needAll) {
        if (available >= needCore)
            throw SortformerError::insufficientPredsLength(shortBy("Not enough predictions for tentative predictions in streaming update", needAll, available));
        throw SortformerError::insufficientPredsLength(shortBy("Not enough predictions for chunk in streaming update", needCore, available));
    }
    StreamingUpdateResult result;
    result.numSpeakers = speakers;
    result.confirmed = rows(preds, cacheFrames + fifoFrames + lc, coreFrames, speakers);
    result.tentative = rows(preds, cacheFrames + fifoFrames + lc + coreFrames, rc, speakers);

    state.fifo.resize(static_cast<std::size_t>(fifoFrames * embeddingDims));
    state.fifo.insert(state.fifo.end(), chunk.begin() + lc * embeddingDims,
                      chunk.begin() + (lc + coreFrames) * embeddingDims);
    state.fifoLength = fifoFrames + coreFrames;
    if (!state.fifoPreds) state.fifoPreds.emplace();
    state.fifoPreds->insert(state.fifoPreds->end(), result.confirmed.begin(), result.confirmed.end());

    if (state.fifoLength > config.fifoLen) {
        const std::int64_t popped =
            std::min(state.fifoLength, std::max(config.spkcacheUpdatePeriod, state.fifoLength - config.fifoLen));  // R
        const std::vector<float> poppedEmbs = rows(state.fifo, 0, popped, embeddingDims);
        const std::vector<float> poppedPreds = rows(*state.fifoPreds, 0, popped, speakers);
        updateSilenceProfile(state, poppedEmbs, poppedPreds, popped);
        state.fifo.erase(state.fifo.begin(), state.fifo.begin() + popped * embeddingDims);
        state.fifoPreds->erase(state.fifoPreds->begin(), state.fifoPreds->begin() + popped * speakers);
        state.fifoLength -= popped;
        state.spkcache.resize(static_cast<std::size_t>(cacheFrames * embeddingDims));
        state.spkcache.insert(state.spkcache.end(), poppedEmbs.begin(), poppedEmbs.end());
        state.spkcacheLength = cacheFrames + popped;
        if (state.spkcachePreds) state.spkcachePreds->insert(state.spkcachePreds->end(), poppedPreds.begin(), poppedPreds.end());
        if (state.spkcacheLength > config.spkcacheLen) {
            if (!state.spkcachePreds) {
                state.spkcachePreds = rows(preds, 0, cacheFrames, speakers);
                state.spkcachePreds->insert(state.spkcachePreds->end(), poppedPreds.begin(), poppedPreds.end());
            }
            compressSpkcache(state);
        }
    }
    return result;
}

void SortformerStateUpdater::updateSilenceProfile(SortformerStreamingState& state, const std::vector<float>& embs,
                                                  const std::vector<float>& preds, std::int64_t frameCount) const {
    const std::int64_t speakers = config.numSpeakers, embeddingDims = config.preEncoderDims;
    if (static_cast<std::int64_t>(state.meanSilenceEmbedding.size()) < embeddingDims)
        state.meanSilenceEmbedding.resize(embeddingDims, 0.0f);
    for (std::int64_t frame = 0; frame < frameCount; ++frame) {
        float sum = 0.0f;
        for (std::int64_t speaker = 0; speaker < speakers; ++speaker) sum += preds[frame * speakers + speaker];
        if (!(sum < config.silenceThreshold)) continue;
        const float silentFrames = static_cast<float>(state.silenceFrameCount);
        for (std::int64_t j = 0; j < embeddingDims; ++j)
            state.meanSilenceEmbedding[j] =
                (state.meanSilenceEmbedding[j] * silentFrames + embs[frame * embeddingDims + j]) /
                (silentFrames + 1.0f);
        ++state.silenceFrameCount;
    }
}

void SortformerStateUpdater::compressSpkcache(SortformerStreamingState& state) const {
    if (!state.spkcachePreds) return;
    const std::int64_t S = config.numSpeakers;
    if (S == 0 || static_cast<std::int64_t>(state.spkcachePreds->size()) != state.spkcacheLength * S) {
        std::fputs("Sortformer: speaker-cache predictions do not match the cache\n", stderr);
        std::abort();
    }
    const auto compressor =
        SpeakerCacheCompressor::fromConfig(config, S, config.preEncoderDims, config.spkcacheLen, config.maxIndex, true);
    auto r = compressor.compress(state.spkcache, *state.spkcachePreds, state.spkcacheLength, state.meanSilenceEmbedding);
    state.spkcache = std::move(r.embs);
    state.spkcachePreds = std::move(r.preds);
    state.spkcacheLength = config.spkcacheLen;
}

}  // namespace vocalith
