#include "diarization/online/SegmentationProcessor.hpp"

#include <algorithm>
#include <cstring>

#include "coreml/MLModel.hpp"
#include "coreml/ModelOutput.hpp"
#include "diarization/DiarizerError.hpp"
#include "runtime/ZeroCopyDiarizerFeatureProvider.hpp"

namespace vocalith {

using platform::coreml::MLFeatureValue;
using platform::coreml::MLMultiArrayDataType;

const std::array<std::vector<int>, 7>& SegmentationProcessor::powerset() {
    static const std::array<std::vector<int>, 7> table{{{}, {0}, {1}, {2}, {0, 1}, {0, 2}, {1, 2}}};
    return table;
}

SegmentationProcessor::SegmentationProcessor()
    : logger("Segmentation"), memoryOptimizer(std::make_shared<ANEMemoryOptimizer>()) {}

BinarizedSegments SegmentationProcessor::powersetConversion(std::span<const float> scores, std::int64_t batch,
                                                            std::int64_t frames, std::int64_t classes) {
    BinarizedSegments out(static_cast<std::size_t>(batch),
                          std::vector<std::vector<float>>(static_cast<std::size_t>(frames), std::vector<float>(3, 0.0f)));
    if (classes < 1) return out;
    const auto& table = powerset();
    for (std::int64_t b = 0; b < batch; ++b)
        for (std::int64_t f = 0; f < frames; ++f) {
            const float* row = scores.data() + (b * frames + f) * classes;
            // First index of the largest score.
            const auto best = static_cast<std::int64_t>(std::max_element(row, row + classes) - row);
            if (best >= powersetClasses)
                throw DiarizerError::processingFailed("Segmentation model scored powerset class " + std::to_string(best) +
                                                      " of " + std::to_string(classes) + "; only 7 are known");
            for (int speaker : table[static_cast<std::size_t>(best)])
                out[static_cast<std::size_t>(b)][static_cast<std::size_t>(f)][static_cast<std::size_t>(speaker)] = 1.0f;
        }
    return out;
}

SegmentationResult SegmentationProcessor::getSegments(std::span<const float> audioChunk,
                                                      const platform::coreml::MLModel& segmentationModel,
                                                      std::int64_t chunkSize) const {
    if (chunkSize < 1) throw DiarizerError::processingFailed("Segmentation chunk size must be at least 1 sample");
    auto input = memoryOptimizer->createAlignedArray({1, 1, chunkSize}, MLMultiArrayDataType::float32);
    // Copies the head and zeroes the rest.
    memoryOptimizer->optimizedCopy(audioChunk, *input, 0, true);
    ZeroCopyDiarizerFeatureProvider features({{"audio", MLFeatureValue::fromMultiArray(input)}});
    auto output = segmentationModel.prediction(features);

    auto scores = output->multiArrayValue("segments");
    if (!scores) throw DiarizerError::processingFailed("Missing segments output from segmentation model");
    // One window in, one window of frames x classes out; its scores decide every frame's speakers.
    std::int64_t frames = 0, classes = 0;
    BinarizedSegments segments;
    try {
        static const platform::coreml::OutputName name("Segmentation", "segments");
        const platform::coreml::ModelOutput output(scores, name);
        const auto values = output.values<float>({1, platform::coreml::anyDim, platform::coreml::anyDim},
                                                 platform::coreml::Finite::required);
        frames = values.dim(1), classes = values.dim(2);
        if (values.isDense()) {
            segments = powersetConversion(values.contiguous(), 1, frames, classes);
        } else {
            const auto dense = values.dense();
            segments = powersetConversion(dense, 1, frames, classes);
        }
    } catch (const platform::coreml::ModelOutputError& e) {
        throw DiarizerError::processingFailed(e.what());
    }
    SegmentationResult result{std::move(segments), std::move(output)};
    logger.debug("Segmented chunk: " + std::to_string(frames) + " frames");
    return result;
}

}  // namespace vocalith
