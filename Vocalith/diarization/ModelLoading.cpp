#include "diarization/ModelLoading.hpp"

#include "coreml/MLModel.hpp"
#include "models/ModelHub.hpp"
#include "runtime/MLModelConfigurationUtils.hpp"

namespace vocalith::diarizer_models {

namespace fs = std::filesystem;

fs::path modelsRoot(const std::optional<fs::path>& cacheDirectory) {
    return cacheDirectory.value_or(MLModelConfigurationUtils::defaultModelsDirectory());
}

std::shared_ptr<const platform::coreml::MLModel> loadHubBundle(Repo repo, const std::string& bundle,
                                                               const fs::path& folder,
                                                               platform::coreml::MLComputeUnits computeUnits,
                                                               const ProgressHandler& progressHandler) {
    auto models = ModelHub::loadModels(repo, {bundle}, folder, computeUnits, bundle, DownloadConfig::defaultConfig(),
                                       progressHandler);
    const auto it = models.find(bundle);
    return it == models.end() ? nullptr : it->second;
}

}  // namespace vocalith::diarizer_models
