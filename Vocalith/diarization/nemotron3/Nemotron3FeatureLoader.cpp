#include "diarization/nemotron3/Nemotron3FeatureLoader.hpp"

#include <algorithm>

namespace vocalith {

using nemotron3::checkedMul;

Nemotron3FeatureLoader::Nemotron3FeatureLoader(const Nemotron3Config& config, std::vector<float> featSeq_,
                                               std::int64_t featLength_, std::int64_t featSeqLength_)
    : lcMel(checkedMul(config.chunkLeftContext, Nemotron3Config::subsamplingFactor)),
      rcMel(checkedMul(config.chunkRightContext, Nemotron3Config::subsamplingFactor)),
      coreMel(checkedMul(config.chunkLen, Nemotron3Config::subsamplingFactor)),
      melFeatures(Nemotron3Config::melFeatures),
      capacityMel(config.chunkMelFrames()),
      featSeq(std::move(featSeq_)),
      featLength(featLength_),
      featSeqLength(featSeqLength_) {}

std::optional<Nemotron3Chunk> Nemotron3FeatureLoader::next() {
    const std::int64_t start = startFeat;
    if (start >= featLength) return std::nullopt;
    const std::int64_t coreEnd = std::min(featLength, start + coreMel);
    const std::int64_t left = std::min(lcMel, start);
    const std::int64_t right = std::min(featLength - coreEnd, rcMel);
    const std::int64_t from = start - left;
    Nemotron3Chunk chunk;
    chunk.features.assign(static_cast<std::size_t>(checkedMul(capacityMel, melFeatures)), 0.0f);
    const std::int64_t stored = static_cast<std::int64_t>(featSeq.size()) / melFeatures;
    const std::int64_t copyFrames = std::clamp<std::int64_t>(std::min(coreEnd + right, stored) - from, 0, capacityMel);
    std::copy_n(featSeq.begin() + from * melFeatures, copyFrames * melFeatures, chunk.features.begin());
    chunk.length = std::max<std::int64_t>(0, std::min(coreEnd + right - from, featSeqLength - from));
    chunk.leftOffset = left;
    chunk.rightOffset = right;
    startFeat = coreEnd;
    return chunk;
}

}  // namespace vocalith
