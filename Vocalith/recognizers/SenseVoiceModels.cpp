#include "recognizers/SenseVoiceModels.hpp"

#include <system_error>

#include "coreml/MLModel.hpp"
#include "models/ModelCache.hpp"
#include "models/ModelHub.hpp"
#include "models/ModelNames.hpp"
#include "models/Repo.hpp"
#include "recognizers/RecognizerModelLoading.hpp"
#include "runtime/AppLogger.hpp"
#include "runtime/MLModelConfigurationUtils.hpp"

namespace vocalith {

namespace fs = std::filesystem;
using platform::coreml::MLComputeUnits;
namespace senseVoiceNames = ModelNames::SenseVoice;

namespace {
const AppLogger& senseVoiceModelsLogger() {
    static const AppLogger log("SenseVoiceModels");
    return log;
}

std::string_view encoderName(SenseVoiceEncoderPrecision precision) {
    switch (precision) {
        case SenseVoiceEncoderPrecision::int8:
            return senseVoiceNames::encoderInt8;
        case SenseVoiceEncoderPrecision::fp32:
            return senseVoiceNames::encoderFp32;
        case SenseVoiceEncoderPrecision::fp16: break;
    }
    return senseVoiceNames::encoder;
}

ModelNames::NameSet requiredFiles(SenseVoiceEncoderPrecision precision) {
    const std::string encoder = std::string(encoderName(precision)) + ".mlmodelc";
    return ModelNames::makeSet({senseVoiceNames::preprocessorFile, encoder, "vocab.json"});
}
}  // namespace

SenseVoiceModels SenseVoiceModels::downloadAndLoad(SenseVoiceEncoderPrecision precision,
                                                   const ProgressHandler& progressHandler) {
    const fs::path root = MLModelConfigurationUtils::defaultModelsDirectory();
    const fs::path folder = MLModelConfigurationUtils::defaultModelsDirectory(Repo::senseVoiceSmall);
    return ModelHub::loadWithRecovery<SenseVoiceModels>(
        Repo::senseVoiceSmall, root, requiredFiles(precision), std::string(rawValue(precision)),
        DownloadConfig::defaultConfig(), progressHandler, [&] { return load(folder, precision); });
}

fs::path SenseVoiceModels::download(SenseVoiceEncoderPrecision precision, bool force,
                                    const ProgressHandler& progressHandler) {
    const fs::path root = MLModelConfigurationUtils::defaultModelsDirectory();
    const fs::path folder = MLModelConfigurationUtils::defaultModelsDirectory(Repo::senseVoiceSmall);
    if (force) {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    } else if (modelsExist(folder, precision)) {
        senseVoiceModelsLogger().info("SenseVoice models already present at: " + folder.string());
        return folder;
    }
    senseVoiceModelsLogger().info("Downloading SenseVoice models from HuggingFace...");
    ModelHub::download(Repo::senseVoiceSmall, root, std::string(rawValue(precision)), {},
                       DownloadConfig::defaultConfig(), progressHandler, {});
    senseVoiceModelsLogger().info("Successfully downloaded SenseVoice models");
    return folder;
}

bool SenseVoiceModels::modelsExist(const fs::path& folder, SenseVoiceEncoderPrecision precision) {
    return ModelCache::incompleteFiles(folder, requiredFiles(precision)).empty();
}

SenseVoiceModels SenseVoiceModels::load(const fs::path& folder, SenseVoiceEncoderPrecision precision) {
    const auto cpu = MLModelConfigurationUtils::defaultConfiguration(MLComputeUnits::cpuOnly);
    const auto encoderConfig = MLModelConfigurationUtils::defaultConfiguration(
        precision == SenseVoiceEncoderPrecision::fp32 ? MLComputeUnits::all : MLComputeUnits::cpuAndNeuralEngine);
    SenseVoiceModels models;
    models.preprocessor = recognizers::loadRecognizerModel("SenseVoice", std::string(senseVoiceNames::preprocessor),
                                                           folder, cpu, "SenseVoice preprocessor", {"features"});
    models.encoder = recognizers::loadRecognizerModel("SenseVoice", std::string(encoderName(precision)), folder,
                                                      encoderConfig, "SenseVoice encoder", {"ctc_logits"});
    models.vocabulary = recognizers::loadRecognizerVocabulary(folder);
    recognizers::requireVocabularyFits(*models.encoder, "SenseVoice encoder", "ctc_logits", 2,
                                       recognizers::vocabularyReach(models.vocabulary));
    senseVoiceModelsLogger().info("Loaded SenseVoice (encoder: " + std::string(rawValue(precision)) +
                                  ", vocab: " + std::to_string(models.vocabulary.size()) + ")");
    return models;
}

}  // namespace vocalith
