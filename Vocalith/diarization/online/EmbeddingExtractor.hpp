#pragma once
// One WeSpeaker embedding per speaker mask over a chunk; masks with too little activity get zeros
// without a model run.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "runtime/ANEMemoryOptimizer.hpp"
#include "runtime/AppLogger.hpp"

namespace platform::coreml {
class MLModel;
}

namespace vocalith {

class EmbeddingExtractor {
public:
    static constexpr std::int64_t embeddingSize = 256;
    static constexpr std::int64_t waveformSamples = 160000;

    explicit EmbeddingExtractor(std::shared_ptr<const platform::coreml::MLModel> embeddingModel);

    // One embedding per mask, in mask order. Throws DiarizerError.processingFailed when the masks
    // differ in length or an "embedding" output holds fewer than 256 values,
    // DiarizerError.memoryAllocationFailed, and the model's errors.
    std::vector<std::vector<float>> getEmbeddings(std::span<const float> audio, const std::vector<std::vector<float>>& masks,
                                                  float minActivityThreshold) const;

private:
    std::shared_ptr<const platform::coreml::MLModel> embeddingModel;
    AppLogger logger;
    std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer;
};

}  // namespace vocalith
