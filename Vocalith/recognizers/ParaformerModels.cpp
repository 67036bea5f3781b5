#include "recognizers/ParaformerModels.hpp"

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
namespace paraformerNames = ModelNames::ParaformerZh;

namespace {
const AppLogger& paraformerModelsLogger() {
    static const AppLogger log("ParaformerModels");
    return log;
}

ModelNames::NameSet requiredFiles(ParaformerPrecision precision) {
    const bool int8 = precision == ParaformerPrecision::int8;
    return ModelNames::makeSet({paraformerNames::preprocessorFile,
                                int8 ? paraformerNames::encoderInt8File : paraformerNames::encoderFile,
                                paraformerNames::cifAlphasFile,
                                int8 ? paraformerNames::decoderInt8File : paraformerNames::decoderFile, "vocab.json"});
}
}  // namespace

ParaformerModels ParaformerModels::downloadAndLoad(ParaformerPrecision precision, const ProgressHandler& progressHandler) {
    const fs::path root = MLModelConfigurationUtils::defaultModelsDirectory();
    const fs::path folder = MLModelConfigurationUtils::defaultModelsDirectory(Repo::paraformerLargeZh);
    return ModelHub::loadWithRecovery<ParaformerModels>(Repo::paraformerLargeZh, root, requiredFiles(precision),
                                                        std::nullopt, DownloadConfig::defaultConfig(),
                                                        progressHandler, [&] { return load(folder, precision); });
}

fs::path ParaformerModels::download(ParaformerPrecision precision, bool force, const ProgressHandler& progressHandler) {
    const fs::path root = MLModelConfigurationUtils::defaultModelsDirectory();
    const fs::path folder = MLModelConfigurationUtils::defaultModelsDirectory(Repo::paraformerLargeZh);
    if (force) {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    } else if (modelsExist(folder, precision)) {
        paraformerModelsLogger().info("Paraformer models already present at: " + folder.string());
        return folder;
    }
    paraformerModelsLogger().info("Downloading Paraformer models from HuggingFace...");
    ModelHub::download(Repo::paraformerLargeZh, root, std::nullopt, {}, DownloadConfig::defaultConfig(),
                       progressHandler, {});
    paraformerModelsLogger().info("Successfully downloaded Paraformer models");
    return folder;
}

bool ParaformerModels::modelsExist(const fs::path& folder, ParaformerPrecision precision) {
    return ModelCache::incompleteFiles(folder, requiredFiles(precision)).empty();
}

ParaformerModels ParaformerModels::load(const fs::path& folder, ParaformerPrecision precision) {
    const auto cpu = MLModelConfigurationUtils::defaultConfiguration(MLComputeUnits::cpuOnly);
    const auto ane = MLModelConfigurationUtils::defaultConfiguration(MLComputeUnits::cpuAndNeuralEngine);
    const bool int8 = precision == ParaformerPrecision::int8;
    ParaformerModels models;
    models.preprocessor = recognizers::loadRecognizerModel("Paraformer", std::string(paraformerNames::preprocessor),
                                                           folder, cpu, "Paraformer preprocessor", {"features"});
    models.encoder = recognizers::loadRecognizerModel(
        "Paraformer", std::string(int8 ? paraformerNames::encoderInt8 : paraformerNames::encoder), folder, ane,
        "Paraformer encoder", {"enc_out"});
    models.cifAlphas = recognizers::loadRecognizerModel("Paraformer", std::string(paraformerNames::cifAlphas), folder,
                                                        ane, "Paraformer CifAlphas", {"alphas"});
    models.decoder = recognizers::loadRecognizerModel(
        "Paraformer", std::string(int8 ? paraformerNames::decoderInt8 : paraformerNames::decoder), folder, ane,
        "Paraformer decoder", {"logits"});
    models.vocabulary = recognizers::loadRecognizerVocabulary(folder);
    recognizers::requireVocabularyFits(*models.decoder, "Paraformer decoder", "logits", 2,
                                       recognizers::vocabularyReach(models.vocabulary));
    paraformerModelsLogger().info("Loaded Paraformer (encoder/decoder: " + std::string(rawValue(precision)) +
                                  ", vocab: " + std::to_string(models.vocabulary.size()) + ")");
    return models;
}

}  // namespace vocalith
