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
    const std::int64_t S = config.numSpeakers, D = config.preEncoderDims;
    const std::int64_t C = state.spkcacheLength, F = state.fifoLength;
    const std::int64_t available = static_cast<std::int64_t>(preds.size());
    if (F > 0) {
        const std::int64_t need = S * (C + F);
        if (available < need) throw SortformerError::insufficientPredsLength(shortBy("Not enough predictions for FIFO in streaming update", need, available));
        state.fifoPreds = rows(preds, C, F, S);
    }
    const std::int64_t A = static_cast<std::int64_t>(chunk.size()) / D;
    lc = std::max<std::int64_t>(lc, 0);
    rc = std::max<std::int64_t>(rc, 0);
    const std::int64_t K = A - lc - rc;
    // A window shorter than its two contexts has no core to read.
    if (K < 0)
        throw SortformerError::insufficientChunkLength(
            shortBy("Not enough chunk embeddings for streaming update", (lc + rc) * D, static_cast<std::int64_t>(chunk.size())));
    if (static_cast<std::int64_t>(chunk.size()) < (lc + K) * D)
        throw SortformerError::insufficientChunkLength(
            shortBy("Not enough chunk embeddings for streaming update", (lc + K) * D, static_cast<std::int64_t>(chunk.size())));
    const std::int64_t needAll = S * (C + F + A), needCore = S * (C + F + lc + K);
    if (available < needAll) {
        if (available >= needCore)
            throw SortformerError::insufficientPredsLength(shortBy("Not enough predictions for tentative predictions in streaming update", needAll, available));
        throw SortformerError::insufficientPredsLength(shortBy("Not enough predictions for chunk in streaming update", needCore, available));
    }
    StreamingUpdateResult result;
    result.numSpeakers = S;
    result.confirmed = rows(preds, C + F + lc, K, S);
    result.tentative = rows(preds, C + F + lc + K, rc, S);

    state.fifo.resize(static_cast<std::size_t>(F * D));
    state.fifo.insert(state.fifo.end(), chunk.begin() + lc * D, chunk.begin() + (lc + K) * D);
    state.fifoLength = F + K;
    if (!state.fifoPreds) state.fifoPreds.emplace();
    state.fifoPreds->insert(state.fifoPreds->end(), result.confirmed.begin(), result.confirmed.end());

    if (state.fifoLength > config.fifoLen) {
        const std::int64_t R =
            std::min(state.fifoLength, std::max(config.spkcacheUpdatePeriod, state.fifoLength - config.fifoLen));
        const std::vector<float> poppedEmbs = rows(state.fifo, 0, R, D);
        const std::vector<float> poppedPreds = rows(*state.fifoPreds, 0, R, S);
        updateSilenceProfile(state, poppedEmbs, poppedPreds, R);
        state.fifo.erase(state.fifo.begin(), state.fifo.begin() + R * D);
        state.fifoPreds->erase(state.fifoPreds->begin(), state.fifoPreds->begin() + R * S);
        state.fifoLength -= R;
        state.spkcache.resize(static_cast<std::size_t>(C * D));
        state.spkcache.insert(state.spkcache.end(), poppedEmbs.begin(), poppedEmbs.end());
        state.spkcacheLength = C + R;
        if (state.spkcachePreds) state.spkcachePreds->insert(state.spkcachePreds->end(), poppedPreds.begin(), poppedPreds.end());
        if (state.spkcacheLength > config.spkcacheLen) {
            if (!state.spkcachePreds) {
                state.spkcachePreds = rows(preds, 0, C, S);
                state.spkcachePreds->insert(state.spkcachePreds->end(), poppedPreds.begin(), poppedPreds.end());
            }
            compressSpkcache(state);
        }
    }
    return result;
}

void SortformerStateUpdater::updateSilenceProfile(SortformerStreamingState& state, const std::vector<float>& embs,
                                                  const std::vector<float>& preds, std::int64_t frameCount) const {
    const std::int64_t S = config.numSpeakers, D = config.preEncoderDims;
    if (static_cast<std::int64_t>(state.meanSilenceEmbedding.size()) < D) state.meanSilenceEmbedding.resize(D, 0.0f);
    for (std::int64_t t = 0; t < frameCount; ++t) {
        float sum = 0.0f;
        for (std::int64_t s = 0; s < S; ++s) sum += preds[t * S + s];
        if (!(sum < config.silenceThreshold)) continue;
        const float n = static_cast<float>(state.silenceFrameCount);
        for (std::int64_t j = 0; j < D; ++j)
            state.meanSilenceEmbedding[j] = (state.meanSilenceEmbedding[j] * n + embs[t * D + j]) / (n + 1.0f);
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
    const SpeakerCacheCompressor compressor{S,
                                            config.preEncoderDims,
                                            config.spkcacheLen,
                                            config.spkcacheSilFramesPerSpk,
                                            config.predScoreThreshold,
                                            config.scoresBoostLatest,
                                            config.strongBoostRate,
                                            config.weakBoostRate,
                                            config.minPosScoresRate,
                                            config.maxIndex,
                                            true};
    auto r = compressor.compress(state.spkcache, *state.spkcachePreds, state.spkcacheLength, state.meanSilenceEmbedding);
    state.spkcache = std::move(r.embs);
    state.spkcachePreds = std::move(r.preds);
    state.spkcacheLength = config.spkcacheLen;
}

}  // namespace vocalith
