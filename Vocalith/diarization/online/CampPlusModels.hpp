#pragma once
// The CAM++ pair: a preprocessor (waveform to features) and the network (features to embedding),
// found in, or fetched into, the package's model cache.
#include <filesystem>
#include <memory>

#include "models/DownloadProgress.hpp"

namespace platform::coreml {
class MLModel;
}

namespace vocalith {

struct CampPlusModels {
    CampPlusModels(std::shared_ptr<const platform::coreml::MLModel> preprocessor,
                   std::shared_ptr<const platform::coreml::MLModel> model)
        : preprocessor(std::move(preprocessor)), model(std::move(model)) {}

    std::shared_ptr<const platform::coreml::MLModel> preprocessor;
    std::shared_ptr<const platform::coreml::MLModel> model;

    static CampPlusModels downloadAndLoad(const ProgressHandler& progressHandler = {});
    // The CAM++ model folder, fetched when the models are missing or `force` is set. Throws
    // ASRError.processingFailed when the user has no data folder (models are never kept in the
    // shared temporary folder), and the hub's errors.
    static std::filesystem::path download(bool force = false, const ProgressHandler& progressHandler = {});
    // Throws ASRError.processingFailed for a model missing in both forms, and the loader's errors.
    static CampPlusModels load(const std::filesystem::path& folder);
    static bool modelsExist(const std::filesystem::path& folder);

    // <user data folder>/Vocalith/Models; refuses (ASRError.processingFailed) without one.
    static std::filesystem::path modelsRoot();
    static std::filesystem::path modelFolder();
};

}  // namespace vocalith
