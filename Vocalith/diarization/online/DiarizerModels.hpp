#pragma once
// The chunked pipeline's model bundle: pyannote segmentation and WeSpeaker embedding, loaded
// together, with the time loading took.
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "coreml/MLModelConfiguration.hpp"
#include "models/DownloadProgress.hpp"

namespace platform::coreml {
class MLModel;
}

namespace vocalith {

struct DiarizerModels {
    std::shared_ptr<const platform::coreml::MLModel> segmentationModel;
    std::shared_ptr<const platform::coreml::MLModel> embeddingModel;
    double compilationDuration = 0;

    static const std::set<std::string>& requiredModelNames();

    // Through the model hub: the bundles are looked for (and fetched into) the diarizer
    // repository's folder inside the parent of `to`. Throws the hub's errors and
    // DiarizerError.modelDownloadFailed.
    static DiarizerModels download(const std::optional<std::filesystem::path>& to = std::nullopt,
                                   const std::optional<platform::coreml::MLModelConfiguration>& configuration = std::nullopt,
                                   const ProgressHandler& progressHandler = {});
    static DiarizerModels load(const std::optional<std::filesystem::path>& from = std::nullopt,
                               const std::optional<platform::coreml::MLModelConfiguration>& configuration = std::nullopt,
                               const ProgressHandler& progressHandler = {});
    static DiarizerModels downloadIfNeeded(const std::optional<std::filesystem::path>& to = std::nullopt,
                                           const std::optional<platform::coreml::MLModelConfiguration>& configuration = std::nullopt,
                                           const ProgressHandler& progressHandler = {});

    // Two compiled bundles the caller already has; throws the model loader's errors.
    static DiarizerModels load(const std::filesystem::path& localSegmentationModel,
                               const std::filesystem::path& localEmbeddingModel,
                               const std::optional<platform::coreml::MLModelConfiguration>& configuration = std::nullopt);

    static std::filesystem::path defaultModelsDirectory();
    // CPU and Neural Engine when the environment has CI (any value), all units otherwise.
    static platform::coreml::MLModelConfiguration defaultConfiguration();
};

// Namespace name of the package; holds nothing.
enum class CoreMLDiarizer {};

}  // namespace vocalith
