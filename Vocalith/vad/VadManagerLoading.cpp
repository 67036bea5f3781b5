// Obtaining the detector's model through the model hub.
#include <chrono>
#include <cstdio>

#include "models/DownloadConfig.hpp"
#include "models/ModelHub.hpp"
#include "models/ModelNames.hpp"
#include "models/Repo.hpp"
#include "runtime/MLModelConfigurationUtils.hpp"
#include "vad/VadManager.hpp"

namespace vocalith {

std::filesystem::path VadManager::getDefaultBaseDirectory() {
    return MLModelConfigurationUtils::applicationSupportDirectory() / "Vocalith";
}

void VadManager::loadUnifiedModel(const std::optional<std::filesystem::path>& modelDirectory,
                                  const ProgressHandler& progressHandler) {
    const auto started = std::chrono::steady_clock::now();
    const std::filesystem::path base = modelDirectory ? *modelDirectory : getDefaultBaseDirectory();
    if (!modelDirectory && !base.is_absolute()) {
        // No home folder to put the model cache in.
        logger_.error("No Application Support folder for the VAD model cache");
        throw VadError::modelLoadingFailed();
    }
    const std::filesystem::path modelsDirectory = base / "Models";
    const auto& required = ModelNames::VAD::requiredModels();
    const std::vector<std::string> names(required.begin(), required.end());
    auto models = ModelHub::loadModels(Repo::vad, names, modelsDirectory, config_.computeUnits, std::nullopt,
                                       DownloadConfig::defaultConfig(), progressHandler);
    auto found = models.find(std::string(ModelNames::VAD::sileroVadFile));
    if (found == models.end() || !found->second) {
        logger_.error("Failed to load VAD model from downloaded models");
        throw VadError::modelLoadingFailed();
    }
    // A model without an output every window reads (renamed by another export) is refused here,
    // not at its first window.
    if (const auto missing = undeclaredOutput(*found->second)) {
        logger_.error(std::string(ModelNames::VAD::sileroVadFile) + ": output \"" + *missing + "\" is missing");
        throw VadError::modelLoadingFailed();
    }
    vadModel_ = found->second;
    logger_.info("VAD model loaded successfully");
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", elapsed);
    logger_.info(std::string("VAD system initialized in ") + text + "s");
}

}  // namespace vocalith
