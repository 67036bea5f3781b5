#pragma once
// The loaded Nemotron-3 model with its assets, input arrays allocated once and Float16 output
// buffers the model writes into. Copies share the arrays: one chunk call at a time per bundle.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "coreml/MLFeatureProvider.hpp"
#include "coreml/MLModelConfiguration.hpp"
#include "coreml/MLMultiArray.hpp"
#include "coreml/MLPredictionOptions.hpp"
#include "diarization/nemotron3/Nemotron3Config.hpp"
#include "models/DownloadProgress.hpp"

namespace platform::coreml {
class MLModel;
}

namespace vocalith {

class ANEMemoryOptimizer;

struct Nemotron3Models {
    struct Output {
        std::vector<float> predictions;
        std::vector<float> highResPredictions;
        std::vector<float> chunkEmbeddings;
        std::int64_t chunkLength = 0;
        double inputPrepSeconds = 0, predictSeconds = 0, readbackSeconds = 0;
    };

    // Throws DiarizerError::memoryAllocationFailed when an aligned array cannot be made.
    Nemotron3Models(const Nemotron3Config& config, std::shared_ptr<const platform::coreml::MLModel> model,
                    std::vector<float> silenceEmbedding, std::optional<std::vector<float>> preEncodeProjection,
                    double compilationDuration);

    // Monolithic graph. Throws the model's errors and Nemotron3Error::inferenceFailed.
    Output run(const std::vector<float>& chunk, std::int64_t chunkLength, const Nemotron3StreamingState& state,
               const Nemotron3Config& config) const;
    // Split graph. Throws Nemotron3Error::invalidState on a bundle made for the monolithic graph.
    Output runSplit(const std::vector<float>& chunk, std::int64_t chunkLength, const Nemotron3StreamingState& state,
                    const Nemotron3Config& config) const;

    static std::vector<float> floats(const platform::coreml::MLMultiArray& array);

    // From a folder holding the bundle named by the configuration and its assets side by side.
    static Nemotron3Models load(const Nemotron3Config& config, const std::filesystem::path& directory,
                                platform::coreml::MLComputeUnits computeUnits);
    // The raw float files beside the bundle: the learned silence embedding, and for a split graph
    // the pre-encode projection. Each must hold exactly its floats; throws Nemotron3Error.
    struct Assets {
        std::vector<float> silenceEmbedding;
        std::optional<std::vector<float>> preEncodeProjection;
    };
    static Assets readAssets(const Nemotron3Config& config, const std::filesystem::path& assetsDirectory);
    // From the model cache, fetching what is missing from the hub.
    static Nemotron3Models loadFromHuggingFace(const Nemotron3Config& config,
                                               const std::optional<std::filesystem::path>& cacheDirectory,
                                               platform::coreml::MLComputeUnits computeUnits,
                                               const ProgressHandler& progressHandler = {});

    std::shared_ptr<const platform::coreml::MLModel> model;
    std::vector<float> silenceEmbedding;
    std::optional<std::vector<float>> preEncodeProjection;
    double compilationDuration;
    platform::coreml::MLMultiArrayPtr chunkArray, chunkLengthArray, spkcacheArray, spkcacheLengthArray, fifoArray,
        fifoLengthArray;
    platform::coreml::MLMultiArrayPtr packedArray, attnBiasArray, outputMaskArray;  // split graph only
    std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer;
    platform::coreml::MLMultiArrayPtr predsBacking, hiresBacking;
    platform::coreml::MLMultiArrayPtr embsBacking;  // monolithic graph only
    platform::coreml::MLPredictionOptions predictionOptions;

private:
    static Nemotron3Models load(const Nemotron3Config& config, const std::filesystem::path& modelURL,
                                const std::filesystem::path& assetsDirectory,
                                platform::coreml::MLComputeUnits computeUnits);
    static void discardStaleCache(const std::filesystem::path& repoFolder);
    Output readOutputs(const platform::coreml::MLFeatureProvider& result, bool withEmbeddings) const;
};

}  // namespace vocalith
