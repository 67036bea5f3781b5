#include "recognizers/CanaryModels.hpp"

#include <system_error>

#include "asr/Tokenizer.hpp"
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
namespace canaryNames = ModelNames::Canary;

namespace {
const AppLogger& canaryModelsLogger() {
    static const AppLogger log("CanaryModels");
    return log;
}

std::string encoderName(CanaryPrecision precision) {
    switch (precision) {
        case CanaryPrecision::fp16:
            return std::string(canaryNames::encoder);
        case CanaryPrecision::int8:
            return std::string(canaryNames::encoderInt8);
        case CanaryPrecision::int4: break;
    }
    return std::string(canaryNames::encoderInt4);
}

std::string decoderName(CanaryPrecision precision) {
    switch (precision) {
        case CanaryPrecision::fp16:
            return std::string(canaryNames::decoder);
        case CanaryPrecision::int8:
            return std::string(canaryNames::decoderInt8);
        case CanaryPrecision::int4: break;
    }
    return std::string(canaryNames::decoderInt4);
}
}  // namespace

fs::path CanaryModels::download(CanaryPrecision precision, bool force, const ProgressHandler& progressHandler) {
    const fs::path root = MLModelConfigurationUtils::defaultModelsDirectory();
    const fs::path folder = MLModelConfigurationUtils::defaultModelsDirectory(Repo::canary1bV2);
    if (force) {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    } else if (modelsExist(folder, precision)) {
        canaryModelsLogger().info("Canary models already present at: " + folder.string());
        return folder;
    }
    const std::string variant(rawValue(precision));
    canaryModelsLogger().info("Downloading Canary models (" + variant + ") from HuggingFace...");
    ModelHub::download(Repo::canary1bV2, root, variant, {}, DownloadConfig::defaultConfig(), progressHandler, {});
    canaryModelsLogger().info("Successfully downloaded Canary models");
    return folder;
}

CanaryModels CanaryModels::downloadAndLoad(CanaryPrecision precision, const ProgressHandler& progressHandler) {
    return load(download(precision, false, progressHandler), precision);
}

bool CanaryModels::modelsExist(const fs::path& folder, CanaryPrecision precision) {
    std::error_code ec;
    for (const auto& name : canaryNames::requiredModels(precision))
        if (!fs::exists(folder / name, ec)) return false;
    return true;
}

CanaryModels CanaryModels::load(const fs::path& folder, CanaryPrecision precision) {
    const auto cpu = MLModelConfigurationUtils::defaultConfiguration(MLComputeUnits::cpuOnly);
    const auto shared = MLModelConfigurationUtils::defaultConfiguration(
        precision == CanaryPrecision::int8 ? MLComputeUnits::cpuOnly : MLComputeUnits::cpuAndNeuralEngine);
    const auto ane = MLModelConfigurationUtils::defaultConfiguration(MLComputeUnits::cpuAndNeuralEngine);
    CanaryModels models;
    // The encoder's frame count ("encoder_length") is optional: without it every frame is valid.
    models.preprocessor = recognizers::loadRecognizerModel("Canary", std::string(canaryNames::preprocessor), folder,
                                                           cpu, "Canary preprocessor", {"processed", "processed_length"});
    models.encoder =
        recognizers::loadRecognizerModel("Canary", encoderName(precision), folder, shared, "Canary encoder", {"encoder"});
    models.decoder =
        recognizers::loadRecognizerModel("Canary", decoderName(precision), folder, shared, "Canary decoder", {"decoder"});
    models.projection = recognizers::loadRecognizerModel("Canary", std::string(canaryNames::projection), folder, ane,
                                                         "Canary projection", {"logits"});
    models.tokenizer = std::make_shared<const Tokenizer>(folder / std::string(canaryNames::vocabularyFile));
    // Every logit is a vocabulary entry: a projection of another width belongs to another vocabulary.
    recognizers::requireVocabularyFits(*models.projection, "Canary projection", "logits", 1,
                                       recognizers::vocabularyReach(models.tokenizer->vocabulary()));
    canaryModelsLogger().info("Loaded Canary (encoder/decoder: " + std::string(rawValue(precision)) + ")");
    return models;
}

}  // namespace vocalith
