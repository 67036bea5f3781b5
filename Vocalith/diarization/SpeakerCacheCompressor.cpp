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
                                                                const std::vector<float>& preds,
                                                                std::int64_t frameCount,
                                                                const std::vector<float>& silenceEmbedding) const {
    const std::int64_t speakers = numSpeakers, dims = embeddingDims;                  // S, D
    const std::int64_t capacity = cacheLen, silenceFrames = silenceFramesPerSpeaker;  // Lc, Z
    const std::int64_t budget = capacity / speakers - silenceFrames;                  // B
    const std::int64_t strongCount = truncatedCount(strongBoostRate, budget);         // Ks
    const std::int64_t weakCount = truncatedCount(weakBoostRate, budget);             // Kw
    const std::int64_t minPositives = truncatedCount(minPosScoresRate, budget);       // M

    std::vector<float> scores = logPredScores(preds, frameCount);
    disableLowScores(preds, scores, frameCount, minPositives);
    if (sortformerScoring || scoresBoostLatest > 0)
        for (std::int64_t frame = capacity; frame < frameCount; ++frame)
            for (std::int64_t speaker = 0; speaker < speakers; ++speaker) {
                float& score = scores[frame * speakers + speaker];
                if (score != kNegInf) score += scoresBoostLatest;
            }
    boostTopKScores(scores, frameCount, strongCount, 2.0f);
    boostTopKScores(scores, frameCount, weakCount, 1.0f);
    const std::int64_t padded = frameCount + std::max<std::int64_t>(silenceFrames, 0);
    scores.resize(static_cast<std::size_t>(checkedMul(padded, speakers)), kPosInf);
    const Selection sel = topKIndices(scores, padded, capacity);

    Result out;
    out.embs.assign(static_cast<std::size_t>(checkedMul(capacity, dims)), 0.0f);
    out.preds.assign(static_cast<std::size_t>(checkedMul(capacity, speakers)), 0.0f);
    for (std::int64_t i = 0; i < capacity; ++i) {
        float* embedding = out.embs.data() + i * dims;
        if (sel.disabled[i]) {
            std::copy_n(silenceEmbedding.begin(), std::min<std::size_t>(dims, silenceEmbedding.size()), embedding);
            continue;
        }
        const std::int64_t frame = sel.indices[i];
        std::copy_n(embs.begin() + frame * dims, dims, embedding);
        std::copy_n(preds.begin() + frame * speakers, speakers, out.preds.begin() + i * speakers);
    }
    return out;
}

std::vector<float> SpeakerCacheCompressor::logPredScores(const std::vector<float>& preds,
                                                         std::int64_t frameCount) const {
    const std::int64_t speakers = numSpeakers;
    const float theta = predScoreThreshold;
    auto clampLog = [theta](float value) { return std::log(std::min(std::max(value, theta), FLT_MAX)); };
    // ln(probability that the speaker is silent), in the family member's own form.
    auto absentLog = [&](float probability) {
        if (sortformerScoring) return std::log1p(-std::min(std::max(probability, 0.0f), 1.0f - theta));
        return clampLog(1.0f - probability);
    };
    std::vector<float> scores(static_cast<std::size_t>(checkedMul(frameCount, speakers)));
    for (std::int64_t frame = 0; frame < frameCount; ++frame) {
        const float* row = preds.data() + frame * speakers;  // Q[t]
        float silent = 0.0f;
        for (std::int64_t j = 0; j < speakers; ++j) silent += absentLog(row[j]);
        for (std::int64_t speaker = 0; speaker < speakers; ++speaker)
            scores[frame * speakers + speaker] = clampLog(row[speaker]) - absentLog(row[speaker]) + kLn2 + silent;
    }
    return scores;
}

void SpeakerCacheCompressor::disableLowScores(const std::vector<float>& preds, std::vector<float>& scores,
                                              std::int64_t frameCount, std::int64_t minPosScores) const {
    const std::int64_t speakers = numSpeakers;
    std::vector<std::int64_t> positives(static_cast<std::size_t>(speakers), 0);
    for (std::int64_t frame = 0; frame < frameCount; ++frame)
        for (std::int64_t speaker = 0; speaker < speakers; ++speaker)
            if (preds[frame * speakers + speaker] > 0.5f && scores[frame * speakers + speaker] > 0.0f)
                ++positives[speaker];
    for (std::int64_t frame = 0; frame < frameCount; ++frame)
        for (std::int64_t speaker = 0; speaker < speakers; ++speaker) {
            float& score = scores[frame * speakers + speaker];
            if (preds[frame * speakers + speaker] <= 0.5f) score = kNegInf;
            else if (score <= 0.0f && positives[speaker] >= minPosScores) score = kNegInf;
        }
}

void SpeakerCacheCompressor::boostTopKScores(std::vector<float>& scores, std::int64_t frameCount, std::int64_t k,
                                             float scaleFactor) const {
    const std::int64_t speakers = numSpeakers;
    if (k <= 0 || frameCount <= 0) return;
    k = std::min(k, frameCount);
    std::vector<std::int64_t> frames;
    for (std::int64_t speaker = 0; speaker < speakers; ++speaker) {
        frames.clear();
        for (std::int64_t frame = 0; frame < frameCount; ++frame)
            if (scores[frame * speakers + speaker] != kNegInf) frames.push_back(frame);
        const auto take = std::min<std::size_t>(static_cast<std::size_t>(k), frames.size());
        // Higher score first; of equal scores the earlier frame.
        std::partial_sort(frames.begin(), frames.begin() + static_cast<std::ptrdiff_t>(take), frames.end(),
                          [&](std::int64_t a, std::int64_t b) {
                              const float left = scores[a * speakers + speaker];
                              const float right = scores[b * speakers + speaker];
                              return left > right || (left == right && a < b);
                          });
        for (std::size_t i = 0; i < take; ++i) scores[frames[i] * speakers + speaker] += scaleFactor * kLn2;
    }
}

SpeakerCacheCompressor::Selection SpeakerCacheCompressor::topKIndices(const std::vector<float>& scores,
                                                                      std::int64_t frameCount, std::int64_t k) const {
    const std::int64_t speakers = numSpeakers;
    const std::int64_t silenceFrames = std::max<std::int64_t>(silenceFramesPerSpeaker, 0);  // Z
    const std::int64_t total = checkedMul(frameCount, speakers);
    // Flat index f = s * N + t walks speaker-major; the scores are stored frame-major.
    auto score = [&](std::int64_t flatIndex) {
        return scores[(flatIndex % frameCount) * speakers + flatIndex / frameCount];
    };
    std::vector<std::int64_t> flat(static_cast<std::size_t>(total));
    for (std::int64_t flatIndex = 0; flatIndex < total; ++flatIndex) flat[flatIndex] = flatIndex;
    const std::int64_t keptCount = std::min(total, k);  // m
    std::partial_sort(flat.begin(), flat.begin() + keptCount, flat.end(), [&](std::int64_t a, std::int64_t b) {
        const float left = score(a), right = score(b);
        return left > right || (left == right && a < b);
    });
    std::vector<std::int64_t> list(static_cast<std::size_t>(k), maxIndex);
    for (std::int64_t i = 0; i < keptCount; ++i)
        if (score(flat[i]) != kNegInf) list[i] = flat[i];
    std::sort(list.begin(), list.end());
    Selection sel{std::vector<std::int64_t>(static_cast<std::size_t>(k), 0), std::vector<bool>(static_cast<std::size_t>(k), true)};
    for (std::int64_t i = 0; i < k; ++i) {
        if (list[i] == maxIndex) continue;
        const std::int64_t frame = list[i] % frameCount;
        if (frame >= frameCount - silenceFrames) continue;
        sel.indices[i] = frame;
        sel.disabled[i] = false;
    }
    return sel;
}

}  // namespace vocalith
