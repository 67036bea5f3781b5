#include "diarization/online/EmbeddingExtractor.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

#include "coreml/MLModel.hpp"
#include "diarization/DiarizerError.hpp"
#include "coreml/CheckedValues.hpp"
#include "coreml/ModelOutput.hpp"
#include "runtime/ZeroCopyDiarizerFeatureProvider.hpp"

namespace vocalith {

using platform::coreml::MLFeatureValue;
using platform::coreml::MLMultiArrayDataType;

namespace {

// Repeats the first `filled` values of row until `length` are filled, doubling each time.
void repeatToFill(float* row, std::int64_t filled, std::int64_t length) {
    while (filled >= 1 && filled < length) {
        const std::int64_t n = std::min(filled, length - filled);
        std::memcpy(row + filled, row, static_cast<std::size_t>(n) * sizeof(float));
        filled += n;
    }
}

}  // namespace

EmbeddingExtractor::EmbeddingExtractor(std::shared_ptr<const platform::coreml::MLModel> embeddingModel)
    : embeddingModel(std::move(embeddingModel)),
      logger("EmbeddingExtractor"),
      memoryOptimizer(std::make_shared<ANEMemoryOptimizer>()) {
    logger.info("EmbeddingExtractor ready with ANE memory optimizer");
}

std::vector<std::vector<float>> EmbeddingExtractor::getEmbeddings(std::span<const float> audio,
                                                                  const std::vector<std::vector<float>>& masks,
                                                                  float minActivityThreshold) const {
    if (masks.empty()) return {};
    const auto frameCount = static_cast<std::int64_t>(masks.front().size());
    for (const auto& speakerMask : masks)
        if (static_cast<std::int64_t>(speakerMask.size()) != frameCount)
            throw DiarizerError::processingFailed(
                "Speaker masks differ in length: " + std::to_string(speakerMask.size()) + " and " +
                std::to_string(frameCount) + " frames");

    auto waveform = memoryOptimizer->createAlignedArray({3, waveformSamples}, MLMultiArrayDataType::float32);
    auto maskArray = memoryOptimizer->createAlignedArray({3, frameCount}, MLMultiArrayDataType::float32);

    // Row 0: the chunk, repeated to fill the row when shorter.
    const auto samples = std::min<std::int64_t>(static_cast<std::int64_t>(audio.size()), waveformSamples);
    memoryOptimizer->optimizedCopy(audio.first(static_cast<std::size_t>(samples)), *waveform, 0, false);
    repeatToFill(waveform->mutableData<float>(), samples, waveformSamples);

    // Frames the real audio covers, rounded half up.
    const std::int64_t covered =
        samples >= waveformSamples
            ? frameCount
            : std::min(frameCount, (frameCount * samples + waveformSamples / 2) / waveformSamples);

    std::vector<std::vector<float>> out;
    out.reserve(masks.size());
    ZeroCopyDiarizerFeatureProvider input(
        {{"waveform", MLFeatureValue::fromMultiArray(waveform)}, {"mask", MLFeatureValue::fromMultiArray(maskArray)}});
    for (const auto& mask : masks) {
        const float activity = std::accumulate(mask.begin(), mask.end(), 0.0f);
        if (activity < minActivityThreshold) {
            out.emplace_back(static_cast<std::size_t>(embeddingSize), 0.0f);
            continue;
        }
        float* row = maskArray->mutableData<float>();
        std::fill(row, row + maskArray->storageElementCount(), 0.0f);
        std::copy_n(mask.begin(), covered, row);
        if (covered > 0) repeatToFill(row, covered, frameCount);

        auto result = embeddingModel->prediction(input);
        auto embedding = result->multiArrayValue("embedding");
        // A silent speaker's zeros are ours; a missing output is the model's failure.
        if (!embedding) throw DiarizerError::processingFailed("Embedding: output \"embedding\" is missing");
        // Row 0's embedding is its first embeddingSize values; the other rows (zero masks) are not read.
        try {
            static const platform::coreml::OutputName name("Embedding", "embedding");
            const platform::coreml::ModelOutput output(embedding, name);
            auto values = output.values<float>({platform::coreml::anyDim, embeddingSize}).range(0, embeddingSize);
            if (!std::all_of(values.begin(), values.end(), [](float value) { return std::isfinite(value); }))
                throw output.refusal(std::to_string(embeddingSize) + " finite values");
            platform::coreml::requireDirections(values, embeddingSize, "Embedding", "embedding");
            out.push_back(std::move(values));
        } catch (const platform::coreml::ModelOutputError& error) {
            throw DiarizerError::processingFailed(error.what());
        }
    }
    return out;
}

}  // namespace vocalith
