#include "diarization/online/CampPlusModels.hpp"

#include <system_error>

#include "asr/ASRError.hpp"
#include "coreml/CheckedValues.hpp"
#include "coreml/MLModel.hpp"
#include "models/DiarizationModelNames.hpp"
#include "models/ModelHub.hpp"
#include "runtime/AppLogger.hpp"
#include "runtime/MLModelConfigurationUtils.hpp"

namespace vocalith {

namespace fs = std::filesystem;
using platform::coreml::MLComputeUnits;
using platform::coreml::MLModel;
using platform::coreml::MLModelConfiguration;

namespace {

const AppLogger& logger() {
    static const AppLogger instance("CampPlusModels");
    return instance;
}

bool present(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

std::shared_ptr<MLModel> findAndLoad(const fs::path& folder, const std::string& baseName,
                                     const MLModelConfiguration& config) {
    if (const auto compiled = folder / (baseName + ".mlmodelc"); present(compiled)) return MLModel::load(compiled, config);
    if (const auto source = folder / (baseName + ".mlpackage"); present(source)) {
        // Compiled next to the package, never into a shared temporary folder.
        return MLModel::load(MLModel::compileModel(source, folder), config);
    }
    throw ASRError::processingFailed("CAM++ model not found: " + baseName);
}

// The model, refused when its graph lacks the output an embedding reads (another export's name).
std::shared_ptr<MLModel> loadOne(const fs::path& folder, const std::string& baseName, const MLModelConfiguration& config,
                                 std::string_view output) {
    auto model = findAndLoad(folder, baseName, config);
    try {
        platform::coreml::requireOutputs(model->modelDescription(), baseName, {output});
    } catch (const platform::coreml::ModelOutputError& e) {
        throw ASRError::processingFailed(e.what());
    }
    return model;
}

}  // namespace

fs::path CampPlusModels::modelsRoot() {
    const fs::path support = MLModelConfigurationUtils::applicationSupportDirectory();
    if (!support.is_absolute())
        throw ASRError::processingFailed("No user data folder for CAM++ models: set XDG_DATA_HOME or HOME");
    return support / "Vocalith" / "Models";
}

fs::path CampPlusModels::modelFolder() { return modelsRoot() / std::string(folderName(Repo::campPlus)); }

bool CampPlusModels::modelsExist(const fs::path& folder) {
    return present(folder / std::string(ModelNames::CampPlus::preprocessorFile)) &&
           present(folder / std::string(ModelNames::CampPlus::modelFile));
}

fs::path CampPlusModels::download(bool force, const ProgressHandler& progressHandler) {
    const fs::path root = modelsRoot();
    const fs::path folder = root / std::string(folderName(Repo::campPlus));
    if (force) {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    } else if (modelsExist(folder)) {
        logger().info("CAM++ models already present at: " + folder.string());
        return folder;
    }
    logger().info("Downloading CAM++ models from HuggingFace...");
    ModelHub::download(Repo::campPlus, root, std::nullopt, {}, DownloadConfig::defaultConfig(), progressHandler);
    return folder;
}

CampPlusModels CampPlusModels::load(const fs::path& folder) {
    MLModelConfiguration preprocessorConfig;
    preprocessorConfig.computeUnits = MLComputeUnits::cpuOnly;
    MLModelConfiguration networkConfig;
    networkConfig.computeUnits = MLComputeUnits::cpuAndGPU;
    auto preprocessor = loadOne(folder, std::string(ModelNames::CampPlus::preprocessor), preprocessorConfig, "features");
    auto network = loadOne(folder, std::string(ModelNames::CampPlus::model), networkConfig, "embedding");
    logger().info("Loaded CAM++ speaker-embedding models");
    return CampPlusModels(std::move(preprocessor), std::move(network));
}

CampPlusModels CampPlusModels::downloadAndLoad(const ProgressHandler& progressHandler) {
    return load(download(false, progressHandler));
}

}  // namespace vocalith
