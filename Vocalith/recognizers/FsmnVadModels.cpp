#include "recognizers/FsmnVadModels.hpp"

#include <system_error>

#include "coreml/MLModel.hpp"
#include "models/ModelHub.hpp"
#include "models/ModelNames.hpp"
#include "models/Repo.hpp"
#include "recognizers/RecognizerModelLoading.hpp"
#include "runtime/AppLogger.hpp"
#include "runtime/MLModelConfigurationUtils.hpp"

namespace vocalith {

namespace fs = std::filesystem;
using platform::coreml::MLComputeUnits;

namespace {
const AppLogger& fsmnVadModelsLogger() {
    static const AppLogger log("FsmnVadModels");
    return log;
}
}  // namespace

fs::path FsmnVadModels::download(bool force, const ProgressHandler& progressHandler) {
    const fs::path root = MLModelConfigurationUtils::defaultModelsDirectory();
    const fs::path folder = MLModelConfigurationUtils::defaultModelsDirectory(Repo::fsmnVad);
    if (force) {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    } else if (modelsExist(folder)) {
        fsmnVadModelsLogger().info("FSMN-VAD models already present at: " + folder.string());
        return folder;
    }
    fsmnVadModelsLogger().info("Downloading FSMN-VAD models from HuggingFace...");
    ModelHub::download(Repo::fsmnVad, root, std::nullopt, {}, DownloadConfig::defaultConfig(), progressHandler, {});
    return folder;
}

FsmnVadModels FsmnVadModels::downloadAndLoad(const ProgressHandler& progressHandler) {
    return load(download(false, progressHandler));
}

FsmnVadModels FsmnVadModels::load(const fs::path& folder) {
    FsmnVadModels models;
    models.preprocessor = recognizers::loadRecognizerModel(
        "FSMN-VAD", std::string(ModelNames::FsmnVad::preprocessor), folder,
        MLModelConfigurationUtils::defaultConfiguration(MLComputeUnits::cpuOnly), "FSMN-VAD preprocessor", {"features"});
    models.scorer = recognizers::loadRecognizerModel(
        "FSMN-VAD", std::string(ModelNames::FsmnVad::scorer), folder,
        MLModelConfigurationUtils::defaultConfiguration(MLComputeUnits::cpuAndNeuralEngine), "FSMN-VAD scorer",
        {"scores"});
    fsmnVadModelsLogger().info("Loaded FSMN-VAD models");
    return models;
}

bool FsmnVadModels::modelsExist(const fs::path& folder) {
    std::error_code ec;
    for (const auto& name : ModelNames::FsmnVad::requiredModels()) {
        if (!fs::exists(folder / name, ec)) return false;
    }
    return true;
}

}  // namespace vocalith
