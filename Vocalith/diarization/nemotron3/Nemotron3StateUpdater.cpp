#include "diarization/nemotron3/Nemotron3StateUpdater.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace vocalith {

using nemotron3::checkedAdd;
using nemotron3::checkedMul;

namespace {

constexpr float kLn2 = 0.6931472f;
constexpr float kNegInf = -std::numeric_limits<float>::infinity();
constexpr float kPosInf = std::numeric_limits<float>::infinity();

// Appends `rows` rows of `width` values of `src` from row `first` on; values past its end are zeros.
void appendRows(std::vector<float>& dst, const std::vector<float>& src, std::int64_t first, std::int64_t rows,
                std::int64_t width) {
    const std::int64_t from = checkedMul(first, width), count = checkedMul(rows, width);
    const std::int64_t size = static_cast<std::int64_t>(src.size());
    const std::int64_t avail = std::clamp<std::int64_t>(size - from, 0, count);
    if (avail > 0) dst.insert(dst.end(), src.begin() + from, src.begin() + from + avail);
    dst.insert(dst.end(), static_cast<std::size_t>(count - avail), 0.0f);
}

std::int64_t truncatedCount(float rate, std::int64_t budget) {
    const float product = rate * static_cast<float>(budget);
    if (!std::isfinite(product) || std::fabs(product) >= 9.2e18f) {
        std::fputs("Nemotron-3: compression budget out of range\n", stderr);
        std::abort();
    }
    return static_cast<std::int64_t>(product);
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
    auto compressed = compressSpkcache(embs, preds, N);
    std::fill(state.spkcache.begin(), state.spkcache.end(), 0.0f);
    std::fill(state.spkcachePreds.begin(), state.spkcachePreds.end(), 0.0f);
    std::copy_n(compressed.embs.begin(), std::min(compressed.embs.size(), state.spkcache.size()), state.spkcache.begin());
    std::copy_n(compressed.preds.begin(), std::min(compressed.preds.size(), state.spkcachePreds.size()),
                state.spkcachePreds.begin());
    state.spkcacheLength = Lc;
    state.spkcacheCompressed = true;
    return result;
}

Nemotron3StateUpdater::Compressed Nemotron3StateUpdater::compressSpkcache(const std::vector<float>& embs,
                                                                          const std::vector<float>& preds,
                                                                          std::int64_t N) const {
    constexpr std::int64_t S = Nemotron3Config::numSpeakers, D = Nemotron3Config::preEncoderDims;
    const std::int64_t Lc = config.spkcacheLen, Z = config.spkcacheSilFramesPerSpk;
    const std::int64_t B = Lc / S - Z;
    const std::int64_t Ks = truncatedCount(config.strongBoostRate, B);
    const std::int64_t Kw = truncatedCount(config.weakBoostRate, B);
    const std::int64_t M = truncatedCount(config.minPosScoresRate, B);

    std::vector<float> scores = logPredScores(preds, N);
    disableLowScores(preds, scores, N, M);
    if (config.scoresBoostLatest > 0)
        for (std::int64_t t = Lc; t < N; ++t)
            for (std::int64_t s = 0; s < S; ++s) {
                float& v = scores[t * S + s];
                if (v != kNegInf) v += config.scoresBoostLatest;
            }
    boostTopKScores(scores, N, Ks, 2.0f);
    boostTopKScores(scores, N, Kw, 1.0f);
    const std::int64_t padded = N + std::max<std::int64_t>(Z, 0);
    scores.resize(static_cast<std::size_t>(checkedMul(padded, S)), kPosInf);
    const Selection sel = topKIndices(scores, padded, Lc);

    Compressed out;
    out.embs.assign(static_cast<std::size_t>(checkedMul(Lc, D)), 0.0f);
    out.preds.assign(static_cast<std::size_t>(checkedMul(Lc, S)), 0.0f);
    for (std::int64_t i = 0; i < Lc; ++i) {
        float* e = out.embs.data() + i * D;
        if (sel.disabled[i]) {
            std::copy_n(silenceEmbedding.begin(), std::min<std::size_t>(D, silenceEmbedding.size()), e);
            continue;
        }
        const std::int64_t t = sel.indices[i];
        std::copy_n(embs.begin() + t * D, D, e);
        std::copy_n(preds.begin() + t * S, S, out.preds.begin() + i * S);
    }
    return out;
}

std::vector<float> Nemotron3StateUpdater::logPredScores(const std::vector<float>& preds, std::int64_t N) const {
    constexpr std::int64_t S = Nemotron3Config::numSpeakers;
    const float theta = config.predScoreThreshold;
    auto clampLog = [theta](float x) { return std::log(std::min(std::max(x, theta), FLT_MAX)); };
    std::vector<float> scores(static_cast<std::size_t>(checkedMul(N, S)));
    for (std::int64_t t = 0; t < N; ++t) {
        const float* q = preds.data() + t * S;
        float silent = 0.0f;
        for (std::int64_t j = 0; j < S; ++j) silent += clampLog(1.0f - q[j]);
        for (std::int64_t s = 0; s < S; ++s)
            scores[t * S + s] = clampLog(q[s]) - clampLog(1.0f - q[s]) + kLn2 + silent;
    }
    return scores;
}

void Nemotron3StateUpdater::disableLowScores(const std::vector<float>& preds, std::vector<float>& scores,
                                             std::int64_t N, std::int64_t minPosScores) const {
    constexpr std::int64_t S = Nemotron3Config::numSpeakers;
    std::int64_t positives[S] = {};
    for (std::int64_t t = 0; t < N; ++t)
        for (std::int64_t s = 0; s < S; ++s)
            if (preds[t * S + s] > 0.5f && scores[t * S + s] > 0.0f) ++positives[s];
    for (std::int64_t t = 0; t < N; ++t)
        for (std::int64_t s = 0; s < S; ++s) {
            float& v = scores[t * S + s];
            if (preds[t * S + s] <= 0.5f) v = kNegInf;
            else if (v <= 0.0f && positives[s] >= minPosScores) v = kNegInf;
        }
}

void Nemotron3StateUpdater::boostTopKScores(std::vector<float>& scores, std::int64_t N, std::int64_t k,
                                            float scaleFactor) const {
    constexpr std::int64_t S = Nemotron3Config::numSpeakers;
    if (k <= 0 || N <= 0) return;
    k = std::min(k, N);
    std::vector<std::int64_t> frames;
    for (std::int64_t s = 0; s < S; ++s) {
        frames.clear();
        for (std::int64_t t = 0; t < N; ++t)
            if (scores[t * S + s] != kNegInf) frames.push_back(t);
        const auto take = std::min<std::size_t>(static_cast<std::size_t>(k), frames.size());
        // Higher score first; of equal scores the earlier frame.
        std::partial_sort(frames.begin(), frames.begin() + static_cast<std::ptrdiff_t>(take), frames.end(),
                          [&](std::int64_t a, std::int64_t b) {
                              const float x = scores[a * S + s], y = scores[b * S + s];
                              return x > y || (x == y && a < b);
                          });
        for (std::size_t i = 0; i < take; ++i) scores[frames[i] * S + s] += scaleFactor * kLn2;
    }
}

Nemotron3StateUpdater::Selection Nemotron3StateUpdater::topKIndices(const std::vector<float>& scores,
                                                                    std::int64_t N, std::int64_t k) const {
    constexpr std::int64_t S = Nemotron3Config::numSpeakers;
    const std::int64_t Z = std::max<std::int64_t>(config.spkcacheSilFramesPerSpk, 0);
    const std::int64_t total = checkedMul(N, S);
    // Flat index f = s * N + t walks speaker-major; the scores are stored frame-major.
    auto score = [&](std::int64_t f) { return scores[(f % N) * S + f / N]; };
    std::vector<std::int64_t> flat(static_cast<std::size_t>(total));
    for (std::int64_t f = 0; f < total; ++f) flat[f] = f;
    const std::int64_t m = std::min(total, k);
    std::partial_sort(flat.begin(), flat.begin() + m, flat.end(), [&](std::int64_t a, std::int64_t b) {
        const float x = score(a), y = score(b);
        return x > y || (x == y && a < b);
    });
    std::vector<std::int64_t> list(static_cast<std::size_t>(k), Nemotron3Config::maxIndex);
    for (std::int64_t i = 0; i < m; ++i)
        if (score(flat[i]) != kNegInf) list[i] = flat[i];
    std::sort(list.begin(), list.end());
    Selection sel{std::vector<std::int64_t>(static_cast<std::size_t>(k), 0), std::vector<bool>(static_cast<std::size_t>(k), true)};
    for (std::int64_t i = 0; i < k; ++i) {
        if (list[i] == Nemotron3Config::maxIndex) continue;
        const std::int64_t frame = list[i] % N;
        if (frame >= N - Z) continue;
        sel.indices[i] = frame;
        sel.disabled[i] = false;
    }
    return sel;
}

}  // namespace vocalith
