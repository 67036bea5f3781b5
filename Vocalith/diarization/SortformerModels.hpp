#pragma once
// The loaded streaming Sortformer model (pre-encoder, encoder and speaker head in one graph) with
// its six input arrays allocated once; copies share the model and the arrays, so one run at a time.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "coreml/MLModelConfiguration.hpp"
#include "coreml/MLMultiArray.hpp"
#include "diarization/SortformerConfig.hpp"
#include "models/DownloadProgress.hpp"

namespace platform::coreml {
class MLModel;
}

namespace vocalith {

class ANEMemoryOptimizer;

struct SortformerModels {
    struct EmbeddedConfig {
        std::int64_t chunkLen, chunkLeftContext, chunkRightContext, fifoLen, spkcacheLen;
        bool operator==(const EmbeddedConfig&) const = default;
    };
    struct MainModelOutput {
        std::vector<float> predictions;
        std::vector<float> chunkEmbeddings;
        std::int64_t chunkLength = 0;
    };

    SortformerModels(const SortformerConfig& config, std::shared_ptr<const platform::coreml::MLModel> main,
                     double compilationDuration);

    // Compiles the package at the path each time; no compute units: the recommendation.
    static SortformerModels load(const SortformerConfig& config, const std::filesystem::path& mainModelPath,
                                 std::optional<platform::coreml::MLComputeUnits> computeUnits = std::nullopt);
    static SortformerModels loadFromHuggingFace(const SortformerConfig& config,
                                                const std::optional<std::filesystem::path>& cacheDirectory = std::nullopt,
                                                std::optional<platform::coreml::MLComputeUnits> computeUnits = std::nullopt,
                                                const ProgressHandler& progressHandler = {});

    static platform::coreml::MLComputeUnits recommendedComputeUnits(const SortformerConfig& config);
    // The same for a machine of the given physical memory.
    static platform::coreml::MLComputeUnits recommendedComputeUnits(const SortformerConfig& config,
                                                                    double physicalMemoryBytes);
    static platform::coreml::MLModelConfiguration defaultConfiguration();

    std::optional<EmbeddedConfig> embeddedConfig() const;
    // Logs an error line when the model was exported for other sizes than `config`.
    void checkConfigMatch(const SortformerConfig& config) const;

    // Throws SortformerError::inferenceFailed for missing outputs and the model's errors.
    MainModelOutput runMainModel(const std::vector<float>& chunk, std::int64_t chunkLength,
                                 const std::vector<float>& spkcache, std::int64_t spkcacheLength,
                                 const std::vector<float>& fifo, std::int64_t fifoLength,
                                 const SortformerConfig& config) const;

    std::shared_ptr<const platform::coreml::MLModel> mainModel;
    double compilationDuration;
    std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer;
    platform::coreml::MLMultiArrayPtr chunkArray, chunkLengthArray, fifoArray, fifoLengthArray, spkcacheArray,
        spkcacheLengthArray;
};

}  // namespace vocalith
