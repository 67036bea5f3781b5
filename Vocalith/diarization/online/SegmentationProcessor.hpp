#pragma once
// Runs the pyannote segmentation model on one chunk and turns its per-frame powerset scores into
// 0/1 activity of three local speakers.
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "runtime/ANEMemoryOptimizer.hpp"
#include "runtime/AppLogger.hpp"

namespace platform::coreml {
class MLModel;
class MLFeatureProvider;
}  // namespace platform::coreml

namespace vocalith {

// Batch element -> frame -> speakers 0, 1, 2 (each 0.0 or 1.0).
using BinarizedSegments = std::vector<std::vector<std::vector<float>>>;

struct SegmentationResult {
    BinarizedSegments segments;
    std::unique_ptr<platform::coreml::MLFeatureProvider> featureProvider;
};

class SegmentationProcessor {
public:
    static constexpr std::int64_t powersetClasses = 7;
    // Class index -> active local speakers.
    static const std::array<std::vector<int>, 7>& powerset();

    SegmentationProcessor();

    // Throws DiarizerError.processingFailed for a missing, non-float, too short or otherwise
    // unusable "segments" output, DiarizerError.memoryAllocationFailed, and the model's errors.
    SegmentationResult getSegments(std::span<const float> audioChunk, const platform::coreml::MLModel& segmentationModel,
                                   std::int64_t chunkSize) const;

    // Scores batch x frames x classes (row-major) to activity batch x frames x 3. Throws
    // processingFailed when a frame's best class is not one of the seven.
    static BinarizedSegments powersetConversion(std::span<const float> scores, std::int64_t batch, std::int64_t frames,
                                                std::int64_t classes);

private:
    AppLogger logger;
    std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer;
};

}  // namespace vocalith
