#include "diarization/SortformerFeatureLoader.hpp"

#include <algorithm>

#include "runtime/AudioMelSpectrogram.hpp"

namespace vocalith {

namespace {

struct Features {
    std::vector<float> mel;
    std::int64_t length, frames;
};

Features features(const std::vector<float>& audio) {
    AudioMelSpectrogram mel(16000, 128, 512, 160, 400, 0.97f, 0, 5.9604645e-8f, AudioMelSpectrogram::LogFloorMode::additive,
                            false);
    auto r = mel.computeFlatTransposed(audio, 0.0f, AudioMelSpectrogram::PaddingMode::center);
    return {std::move(r.mel), r.melLength, r.numFrames};
}

}  // namespace

SortformerFeatureLoader::SortformerFeatureLoader(const SortformerConfig& config, const std::vector<float>& audio)
    : SortformerFeatureLoader(config, {}, 0, 0) {
    auto f = features(audio);
    featSeq = std::move(f.mel);
    featLength = f.length;
    featSeqLength = f.frames;
    numChunks = std::max<std::int64_t>(0, (featLength - rc) / chunkLen);
}

SortformerFeatureLoader::SortformerFeatureLoader(const SortformerConfig& config, std::vector<float> featSeq_,
                                                 std::int64_t featLength_, std::int64_t featSeqLength_)
    : lc(config.chunkLeftContext * config.subsamplingFactor),
      rc(config.chunkRightContext * config.subsamplingFactor),
      chunkLen(config.chunkLen * config.subsamplingFactor),
      melFeatures(config.melFeatures),
      featSeq(std::move(featSeq_)),
      featLength(featLength_),
      featSeqLength(featSeqLength_) {
    numChunks = chunkLen > 0 ? std::max<std::int64_t>(0, (featLength - rc) / chunkLen) : 0;
}

std::optional<SortformerFeatureLoader::Chunk> SortformerFeatureLoader::next() {
    endFeat = std::min(featLength, startFeat + chunkLen);
    if (startFeat >= endFeat || featLength < endFeat + rc) return std::nullopt;
    const std::int64_t left = std::min(startFeat, lc);
    const std::int64_t from = startFeat - left;
    // Rows past what the feature array holds are never read.
    const std::int64_t stored = static_cast<std::int64_t>(featSeq.size()) / std::max<std::int64_t>(melFeatures, 1);
    const std::int64_t to = std::min(endFeat + rc, stored);
    Chunk c;
    if (to > from)
        c.chunkFeatures.assign(featSeq.begin() + from * melFeatures, featSeq.begin() + to * melFeatures);
    const std::int64_t rows = std::max<std::int64_t>(0, to - from);
    c.chunkLength = std::max<std::int64_t>(0, std::min(rows, featSeqLength - startFeat + left));
    c.leftOffset = left;
    c.rightOffset = rc;
    startFeat = endFeat;
    return c;
}

}  // namespace vocalith
