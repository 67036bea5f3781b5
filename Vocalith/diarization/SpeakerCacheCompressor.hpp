#pragma once
// Compression of an overflowing speaker cache, shared by the Nemotron-3 and Sortformer streaming
// states: for every speaker keep the frames on which it was most clearly talking alone, boost each
// speaker's best frames so none loses all its slots, and reserve silence slots per speaker.
#include <cstdint>
#include <vector>

namespace vocalith {

struct SpeakerCacheCompressor {
    std::int64_t numSpeakers;
    std::int64_t embeddingDims;
    std::int64_t cacheLen;          // Lc: slots after compression
    std::int64_t silenceFramesPerSpeaker;
    float predScoreThreshold;
    float scoresBoostLatest;
    float strongBoostRate;
    float weakBoostRate;
    float minPosScoresRate;
    std::int64_t maxIndex;
    // Sortformer form: ln(1 - clamp(p, 0, 1 - threshold)) as the second logarithm, and the
    // newest-frame bonus applied whatever its sign.
    bool sortformerScoring;

    // The scoring settings both streaming diarizers' configurations name alike, with their geometry.
    template <class Config>
    static SpeakerCacheCompressor fromConfig(const Config& config, std::int64_t numSpeakers, std::int64_t embeddingDims,
                                             std::int64_t cacheLen, std::int64_t maxIndex, bool sortformerScoring) {
        return {numSpeakers,
                embeddingDims,
                cacheLen,
                config.spkcacheSilFramesPerSpk,
                config.predScoreThreshold,
                config.scoresBoostLatest,
                config.strongBoostRate,
                config.weakBoostRate,
                config.minPosScoresRate,
                maxIndex,
                sortformerScoring};
    }

    struct Result {
        std::vector<float> embs, preds;  // cacheLen rows each
    };
    // `embs` and `preds` hold at least frameCount rows; disabled slots get the first
    // embeddingDims values of `silenceEmbedding` (zeros where it is shorter) and zero predictions.
    Result compress(const std::vector<float>& embs, const std::vector<float>& preds, std::int64_t frameCount,
                    const std::vector<float>& silenceEmbedding) const;

    std::vector<float> logPredScores(const std::vector<float>& preds, std::int64_t frameCount) const;
    void disableLowScores(const std::vector<float>& preds, std::vector<float>& scores, std::int64_t frameCount,
                          std::int64_t minPosScores) const;
    void boostTopKScores(std::vector<float>& scores, std::int64_t frameCount, std::int64_t k, float scaleFactor) const;
    struct Selection {
        std::vector<std::int64_t> indices;
        std::vector<bool> disabled;
    };
    Selection topKIndices(const std::vector<float>& scores, std::int64_t frameCount, std::int64_t k) const;
};

}  // namespace vocalith
