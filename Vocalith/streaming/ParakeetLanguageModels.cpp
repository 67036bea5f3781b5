#include "streaming/ParakeetLanguageModels.hpp"

#include <algorithm>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>

#include "asr/AsrModels.hpp"
#include "models/DownloadConfig.hpp"
#include "models/ModelHub.hpp"
#include "runtime/AppLogger.hpp"
#include "runtime/MLModelConfigurationUtils.hpp"
#include "models/JsonFileRefusal.hpp"
#include "runtime/FileContents.hpp"
#include "asr/Tokenizer.hpp"
#include "tavro/VocabularyFile.hpp"

namespace vocalith {

namespace fs = std::filesystem;
using platform::coreml::MLComputeUnits;
using platform::coreml::MLModelConfiguration;

std::string ParakeetLanguageModelDescription::chosenEncoderFile(bool useInt8Encoder) const {
    if (useInt8Encoder || !supportsInt8Encoder || !fp32EncoderFileName) return encoderFileName;
    return *fp32EncoderFileName;
}

std::filesystem::path parakeetLanguageDefaultCacheDirectory(Repo repo) {
    return MLModelConfigurationUtils::defaultModelsDirectory(repo);
}

namespace parakeet_language_models {

namespace {
// A fresh logger for each message, under the family's own category.
void info(const ParakeetLanguageModelDescription& d, const std::string& message) { AppLogger(d.logCategory).info(message); }

bool present(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}
}  // namespace

MLModelConfiguration defaultConfiguration() {
    MLModelConfiguration configuration;
    configuration.computeUnits = MLComputeUnits::cpuAndNeuralEngine;
    configuration.allowLowPrecisionAccumulationOnGPU = true;
    return configuration;
}

bool modelsExist(const ParakeetLanguageModelDescription& d, const fs::path& folder) {
    if (!present(folder / d.preprocessorFileName) || !present(folder / d.decoderFileName)) return false;
    if (d.supportsInt8Encoder && d.fp32EncoderFileName) {
        if (!present(folder / d.encoderFileName) && !present(folder / *d.fp32EncoderFileName)) return false;
    } else if (!present(folder / d.encoderFileName)) {
        return false;
    }
    if (d.jointFileName && !present(folder / *d.jointFileName)) return false;
    return present(folder / d.vocabularyFileName);
}

std::map<int, std::string> loadVocabulary(const ParakeetLanguageModelDescription& d, const fs::path& folder) {
    const fs::path file = folder / d.vocabularyFileName;
    if (!present(file)) throw AsrModelsError::modelNotFound("vocab.json", file);
    const auto refusal = [](const std::string& message) { return AsrModelsError::loadingFailed(message); };
    auto vocabulary = readJsonAs(refusal, [&] {
        const auto doc = tavro::JsonDocument::read(file, tavro::input_kind::vocabulary);
        auto pieces =
            tavro::vocabularyPieces<std::map<int, std::string>>(doc, tavro::VocabularyShapes::either, Tokenizer::parseTokenId);
        if (!pieces)
            throwDamagedCacheFile(AsrModelsError::loadingFailed(doc.name() + ": expected an array or an object of pieces"));
        return std::move(*pieces);
    });
    requireIdsBelowBlank(vocabulary, d.blankTokenId, file.filename().string());
    info(d, "Loaded " + d.modelDisplayName + " vocabulary with " + std::to_string(vocabulary.size()) +
                " tokens from " + file.string());
    return vocabulary;
}

ParakeetLanguageModelSet load(const ParakeetLanguageModelDescription& d, const fs::path& folder, bool useInt8Encoder,
                              std::optional<MLModelConfiguration> configuration, const ProgressHandler& progressHandler) {
    info(d, "Loading " + d.modelDisplayName + " models from: " + folder.string());
    const MLModelConfiguration config = configuration.value_or(defaultConfiguration());
    const std::string encoderFile = d.chosenEncoderFile(useInt8Encoder);
    std::vector<std::string> names{d.preprocessorFileName, encoderFile, d.decoderFileName};
    if (d.jointFileName) names.push_back(*d.jointFileName);
    auto models = ModelHub::loadModels(d.repo, names, folder.parent_path(), config.computeUnits, std::nullopt,
                                       DownloadConfig::defaultConfig(), progressHandler);
    const auto find = [&](const std::string& name) -> std::shared_ptr<platform::coreml::MLModel> {
        const auto it = models.find(name);
        return it == models.end() ? nullptr : it->second;
    };
    ParakeetLanguageModelSet set;
    set.preprocessor = find(d.preprocessorFileName);
    set.encoder = find(encoderFile);
    set.decoder = find(d.decoderFileName);
    if (!set.preprocessor || !set.encoder || !set.decoder) {
        throw AsrModelsError::loadingFailed("Failed to load " + d.modelDisplayName +
                                            " models (preprocessor, encoder, or decoder missing)");
    }
    if (d.jointFileName) {
        set.joint = find(*d.jointFileName);
        if (!set.joint) throw AsrModelsError::loadingFailed("Failed to load " + d.modelDisplayName + " joint model");
    }
    const std::string variant = !d.supportsInt8Encoder ? "default" : useInt8Encoder ? "int8" : "fp32";
    info(d, "Loaded preprocessor, encoder (" + variant + "), decoder" + (set.joint ? ", and joint" : ""));
    set.vocabulary = loadVocabulary(d, folder);
    info(d, "Successfully loaded " + d.modelDisplayName + " models with " + std::to_string(set.vocabulary.size()) +
                " tokens");
    set.configuration = config;
    set.blankId = d.blankTokenId;
    return set;
}

fs::path download(const ParakeetLanguageModelDescription& d, std::optional<fs::path> given, bool useInt8Encoder,
                  bool downloadBothEncoders, bool force, const ProgressHandler& progressHandler) {
    const fs::path folder = given.value_or(parakeetLanguageDefaultCacheDirectory(d.repo));
    info(d, "Preparing " + d.modelDisplayName + " models at: " + folder.string());
    if (!force) {
        if (modelsExist(d, folder)) {
            info(d, d.modelDisplayName + " models already present at: " + folder.string());
            return folder;
        }
    } else if (present(folder)) {
        fs::remove_all(folder);  // a failure to remove is thrown
    }
    const std::string chosen = d.chosenEncoderFile(useInt8Encoder);
    std::vector<std::string> names{d.preprocessorFileName, d.decoderFileName, chosen};
    if (d.supportsInt8Encoder && downloadBothEncoders && d.fp32EncoderFileName) {
        names.push_back(chosen == d.encoderFileName ? *d.fp32EncoderFileName : d.encoderFileName);
    }
    if (d.jointFileName) names.push_back(*d.jointFileName);
    ModelHub::loadModels(d.repo, names, folder.parent_path(), MLComputeUnits::cpuAndNeuralEngine, std::nullopt,
                         DownloadConfig::defaultConfig(), progressHandler);
    info(d, "Successfully downloaded " + d.modelDisplayName + " models");
    return folder;
}

}  // namespace parakeet_language_models
}  // namespace vocalith
