// The fetching load of the default models and the debug feature dump.
#include <fstream>
#include <nlohmann/json.hpp>

#include "asr/ASRError.hpp"
#include "models/DownloadConfig.hpp"
#include "models/ModelHub.hpp"
#include "models/ModelNames.hpp"
#include "models/Repo.hpp"
#include "runtime/MLModelConfigurationUtils.hpp"
#include "streaming/StreamingEouAsrManager.hpp"
#include "tavro/AtomicFile.hpp"

namespace vocalith {

namespace fs = std::filesystem;

namespace {

Repo repoFor(StreamingChunkSize size) {
    switch (size) {
        case StreamingChunkSize::ms160: return Repo::parakeetEou160;
        case StreamingChunkSize::ms320: return Repo::parakeetEou320;
        case StreamingChunkSize::ms1280: return Repo::parakeetEou1280;
    }
    return Repo::parakeetEou160;
}

}  // namespace

void StreamingEouAsrManager::loadModels(const std::optional<fs::path>& baseFolder,
                                        const std::optional<platform::coreml::MLModelConfiguration>& configuration,
                                        const ProgressHandler& progressHandler) {
    std::lock_guard lock(mutex_);
    if (configuration) configuration_ = *configuration;
    const fs::path base =
        baseFolder ? *baseFolder : MLModelConfigurationUtils::defaultModelsDirectory() / "parakeet-eou-streaming";
    if (!base.is_absolute() && !baseFolder) {
        // No home folder to put the model cache in.
        throw ASRError::modelLoadFailed();
    }
    const Repo repo = repoFor(chunkSize_);
    const fs::path modelFolder = base / std::string(folderName(repo));
    const DownloadConfig& download = DownloadConfig::defaultConfig();
    ModelHub::loadWithRecovery<void>(repo, base, ModelNames::ParakeetEOU::requiredModels(), std::nullopt, download,
                                     progressHandler, [&] { loadModelsLocked(modelFolder); });
}

void StreamingEouAsrManager::saveDebugFeatures(const fs::path& file) const {
    std::string text;
    std::size_t count = 0;
    {
        std::lock_guard lock(mutex_);
        count = debugFeatureBuffer_.size();
        nlohmann::json json{{"mel_features", debugFeatureBuffer_}, {"count", count}};
        text = json.dump(2);
    }
    // The caller names the file: written beside it and renamed, never through a link there.
    const std::span<const std::uint8_t> part(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    if (tavro::writeFileAtomically(file.string(), std::span(&part, 1), 0644))
        throw std::runtime_error("cannot write " + file.string());
    logger_.info("Dumped " + std::to_string(count) + " features to " + file.string());
}

}  // namespace vocalith
