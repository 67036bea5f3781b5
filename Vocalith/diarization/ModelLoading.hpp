#pragma once
// What the diarizers' model loaders share: the load timer, the models folder and fetching one
// bundle from the hub (a throw-away compiled copy loads through runtime/CompiledModelCopy.hpp).
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "coreml/MLModelConfiguration.hpp"
#include "models/DownloadProgress.hpp"
#include "models/Repo.hpp"

namespace platform::coreml {
class MLModel;
}

namespace vocalith::diarizer_models {

inline double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The folder given, else the package's own models folder.
std::filesystem::path modelsRoot(const std::optional<std::filesystem::path>& cacheDirectory);

// The one model `bundle` of `repo`, downloaded into `folder` when missing; null when the hub gave
// no such model.
std::shared_ptr<const platform::coreml::MLModel> loadHubBundle(Repo repo, const std::string& bundle,
                                                               const std::filesystem::path& folder,
                                                               platform::coreml::MLComputeUnits computeUnits,
                                                               const ProgressHandler& progressHandler);

}  // namespace vocalith::diarizer_models
