#include "diarization/ModelLoading.hpp"

#include <system_error>

#include "coreml/MLModel.hpp"
#include "models/ModelHub.hpp"
#include "runtime/MLModelConfigurationUtils.hpp"

namespace vocalith::diarizer_models {

namespace fs = std::filesystem;

fs::path modelsRoot(const std::optional<fs::path>& cacheDirectory) {
    return cacheDirectory.value_or(MLModelConfigurationUtils::defaultModelsDirectory());
}

std::shared_ptr<const platform::coreml::MLModel> loadCompiledCopy(
    const fs::path& source, const platform::coreml::MLModelConfiguration& configuration) {
    const fs::path compiled = platform::coreml::MLModel::compileModel(source);
    struct Remove {
        fs::path folder;
        ~Remove() {
            std::error_code ec;
            fs::remove_all(folder, ec);
        }
    } remove{compiled.parent_path()};
    return platform::coreml::MLModel::load(compiled, configuration);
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
