// The fetching load of the English recognizer: one repository per requested chunk size.
#include "asr/ASRError.hpp"
#include "models/DownloadConfig.hpp"
#include "models/ModelHub.hpp"
#include "models/Repo.hpp"
#include "nemotron/StreamingNemotronAsrManager.hpp"
#include "runtime/MLModelConfigurationUtils.hpp"

namespace vocalith {

namespace fs = std::filesystem;

void StreamingNemotronAsrManager::loadModels(const std::optional<fs::path>& baseFolder,
                                             const std::optional<platform::coreml::MLModelConfiguration>& configuration,
                                             const ProgressHandler& progressHandler) {
    std::lock_guard lock(mutex_);
    if (configuration) mlConfiguration_ = *configuration;
    const fs::path base = baseFolder ? *baseFolder : MLModelConfigurationUtils::defaultModelsDirectory();
    if (!base.is_absolute() && !baseFolder) throw ASRError::modelLoadFailed();  // no home folder for the cache
    const Repo chosen = repo(requestedChunkSize_.value_or(NemotronChunkSize::ms2240));
    const fs::path modelFolder = base / std::string(folderName(chosen));
    const DownloadConfig& download = DownloadConfig::defaultConfig();
    const ModelHub::Names required{"encoder/encoder_int8.mlmodelc", "decoder.mlmodelc", "joint.mlmodelc",
                                   "tokenizer.json"};
    ModelHub::loadWithRecovery<void>(chosen, base, required, std::nullopt, download, progressHandler,
                                     [&] { loadModelsLocked(modelFolder); });
}

}  // namespace vocalith
