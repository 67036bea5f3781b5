#include "diarization/SpeakerCacheCompressor.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace vocalith {

namespace {

constexpr float kLn2 = 0.6931472f;
constexpr float kNegInf = -std::numeric_limits<float>::infinity();
constexpr float kPosInf = std::numeric_limits<float>::infinity();

std::int64_t checkedMul(std::int64_t a, std::int64_t b) {
    std::int64_t r;
    if (__builtin_mul_overflow(a, b, &r) || r < 0) {
        std::fputs("speaker cache: size arithmetic overflowed\n", stderr);
        std::abort();
    }
    return r;
}

std::int64_t truncatedCount(float rate, std::int64_t budget) {
    const float product = rate * static_cast<float>(budget);
    if (!std::isfinite(product) || std::fabs(product) >= 9.2e18f) {
        std::fputs("speaker cache: compression budget out of range\n", stderr);
        std::abort();
    }
    return static_cast<std::int64_t>(product);
}

}  // namespace

SpeakerCacheCompressor::Result SpeakerCacheCompressor::compress(const std::vector<float>& embs,
                                                                const std::vector<float>& preds, std::int64_t N,
                                                                const std::vector<float>& silenceEmbedding) const {
    const std::int64_t S = numSpeakers, D = embeddingDims;
    const std::int64_t Lc = cacheLen, Z = silenceFramesPerSpeaker;
    const std::int64_t B = Lc / S - Z;
    const std::int64_t Ks = truncatedCount(strongBoostRate, B);
    const std::int64_t Kw = truncatedCount(weakBoostRate, B);
    const std::int64_t M = truncatedCount(minPosScoresRate, B);

    std::vector<float> scores = logPredScores(preds, N);
    disableLowScores(preds, scores, N, M);
    if (sortformerScoring || scoresBoostLatest > 0)
        for (std::int64_t t = Lc; t < N; ++t)
            for (std::int64_t s = 0; s < S; ++s) {
                float& v = scores[t * S + s];
                if (v != kNegInf) v += scoresBoostLatest;
            }
    boostTopKScores(scores, N, Ks, 2.0f);
    boostTopKScores(scores, N, Kw, 1.0f);
    const std::int64_t padded = N + std::max<std::int64_t>(Z, 0);
    scores.resize(static_cast<std::size_t>(checkedMul(padded, S)), kPosInf);
    const Selection sel = topKIndices(scores, padded, Lc);

    Result out;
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

std::vector<float> SpeakerCacheCompressor::logPredScores(const std::vector<float>& preds, std::int64_t N) const {
    const std::int64_t S = numSpeakers;
    const float theta = predScoreThreshold;
    auto clampLog = [theta](float x) { return std::log(std::min(std::max(x, theta), FLT_MAX)); };
    // ln(probability that the speaker is silent), in the family member's own form.
    auto absentLog = [&](float p) {
        if (sortformerScoring) return std::log1p(-std::min(std::max(p, 0.0f), 1.0f - theta));
        return clampLog(1.0f - p);
    };
    std::vector<float> scores(static_cast<std::size_t>(checkedMul(N, S)));
    for (std::int64_t t = 0; t < N; ++t) {
        const float* q = preds.data() + t * S;
        float silent = 0.0f;
        for (std::int64_t j = 0; j < S; ++j) silent += absentLog(q[j]);
        for (std::int64_t s = 0; s < S; ++s)
            scores[t * S + s] = clampLog(q[s]) - absentLog(q[s]) + kLn2 + silent;
    }
    return scores;
}

void SpeakerCacheCompressor::disableLowScores(const std::vector<float>& preds, std::vector<float>& scores,
                                             std::int64_t N, std::int64_t minPosScores) const {
    const std::int64_t S = numSpeakers;
    std::vector<std::int64_t> positives(static_cast<std::size_t>(S), 0);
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

void SpeakerCacheCompressor::boostTopKScores(std::vector<float>& scores, std::int64_t N, std::int64_t k,
                                            float scaleFactor) const {
    const std::int64_t S = numSpeakers;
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

SpeakerCacheCompressor::Selection SpeakerCacheCompressor::topKIndices(const std::vector<float>& scores,
                                                                    std::int64_t N, std::int64_t k) const {
    const std::int64_t S = numSpeakers;
    const std::int64_t Z = std::max<std::int64_t>(silenceFramesPerSpeaker, 0);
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
    std::vector<std::int64_t> list(static_cast<std::size_t>(k), maxIndex);
    for (std::int64_t i = 0; i < m; ++i)
        if (score(flat[i]) != kNegInf) list[i] = flat[i];
    std::sort(list.begin(), list.end());
    Selection sel{std::vector<std::int64_t>(static_cast<std::size_t>(k), 0), std::vector<bool>(static_cast<std::size_t>(k), true)};
    for (std::int64_t i = 0; i < k; ++i) {
        if (list[i] == maxIndex) continue;
        const std::int64_t frame = list[i] % N;
        if (frame >= N - Z) continue;
        sel.indices[i] = frame;
        sel.disabled[i] = false;
    }
    return sel;
}

}  // namespace vocalith
