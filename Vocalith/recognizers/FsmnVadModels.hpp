#pragma once
// The two FSMN voice activity models: feature extraction and the per-frame scorer.
#include <filesystem>
#include <memory>

#include "models/DownloadProgress.hpp"

namespace platform::coreml {
class MLModel;
}

namespace vocalith {

struct FsmnVadModels {
    std::shared_ptr<platform::coreml::MLModel> preprocessor;
    std::shared_ptr<platform::coreml::MLModel> scorer;

    // Returns the model folder (models root + "fsmn-vad").
    static std::filesystem::path download(bool force = false, const ProgressHandler& progressHandler = {});
    static FsmnVadModels downloadAndLoad(const ProgressHandler& progressHandler = {});
    static FsmnVadModels load(const std::filesystem::path& folder);
    static bool modelsExist(const std::filesystem::path& folder);
};

}  // namespace vocalith
