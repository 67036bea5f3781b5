#include "vocabulary/CtcModels.hpp"

#include <nlohmann/json.hpp>

#include "asr/AsrModels.hpp"
#include "asr/Tokenizer.hpp"
#include "coreml/CheckedValues.hpp"
#include "models/JsonFileRefusal.hpp"
#include "models/ModelHub.hpp"
#include "models/RecognitionModelNames.hpp"
#include "runtime/AppLogger.hpp"
#include "runtime/FileContents.hpp"
#include "runtime/MLModelConfigurationUtils.hpp"
#include "tavro/VocabularyFile.hpp"

namespace vocalith {

namespace fs = std::filesystem;
using platform::coreml::MLComputeUnits;
using platform::coreml::MLModel;
using platform::coreml::MLModelConfiguration;

namespace {

// The CTC head has one class per vocabulary entry and the blank after them, the id the boosting
// session takes for it: a head of another width belongs to another vocabulary.
void checkHeadWidth(const MLModel& encoder, std::size_t vocabularySize) {
    const auto& outputs = encoder.modelDescription().outputDescriptionsByName;
    for (const char* name : {"ctc_head_raw_output", "ctc_head_output"}) {
        const auto it = outputs.find(name);
        if (it == outputs.end() || !it->second.multiArrayConstraint) continue;
        const auto& shape = it->second.multiArrayConstraint->shape;
        // [1, T, V] or [1, V, 1, T]; another rank is refused when the output is read.
        if (shape.size() != 3 && shape.size() != 4) return;
        const std::int64_t classes = shape[shape.size() == 3 ? 2 : 1];
        const auto expected = static_cast<std::int64_t>(vocabularySize) + 1;
        if (classes >= 0 && classes != expected)
            throw AsrModelsError::loadingFailed("CTC AudioEncoder: output \"" + std::string(name) + "\" has " +
                                                std::to_string(classes) + " classes but vocab.json gives " +
                                                std::to_string(vocabularySize) + " tokens and the blank");
        return;
    }
}

// The features every spotting reads and one of the two head names, declared by the graphs: a
// renamed output is refused at load, not at the first spotting. The length is optional.
void checkOutputs(const MLModel& mel, const MLModel& encoder) {
    try {
        platform::coreml::requireOutputs(mel.modelDescription(), "CTC MelSpectrogram", {"melspectrogram_features"});
        platform::coreml::requireOutputOneOf(encoder.modelDescription(), "CTC AudioEncoder",
                                             {"ctc_head_raw_output", "ctc_head_output"});
    } catch (const platform::coreml::ModelOutputError& e) {
        throw AsrModelsError::loadingFailed(e.what());
    }
}

const AppLogger& ctcModelsLogger() {
    static const AppLogger instance("CtcModels");
    return instance;
}

std::string name(CtcModelVariant variant) { return std::string(displayName(variant)); }

bool present(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// Where the hub keeps this variant's files for a folder handed in.
fs::path repositoryFolder(const fs::path& folder, CtcModelVariant variant) {
    fs::path base = folder;
    if (!base.empty() && !base.has_filename()) base = base.parent_path();
    return base.parent_path() / std::string(folderName(repo(variant)));
}

fs::path parentOf(const fs::path& folder) {
    fs::path base = folder;
    if (!base.empty() && !base.has_filename()) base = base.parent_path();
    return base.parent_path();
}

}  // namespace

fs::path CtcModels::defaultCacheDirectory(CtcModelVariant variant) {
    return MLModelConfigurationUtils::defaultModelsDirectory(repo(variant));
}

MLModelConfiguration CtcModels::defaultConfiguration() {
    MLModelConfiguration configuration;
    configuration.allowLowPrecisionAccumulationOnGPU = true;
    configuration.computeUnits = MLComputeUnits::cpuAndNeuralEngine;
    return configuration;
}

bool CtcModels::modelsExist(const fs::path& folder) {
    for (const auto& model : ModelNames::CTC::requiredModels())
        if (!present(folder / model)) return false;
    return present(folder / std::string(ModelNames::CTC::vocabularyPath));
}

fs::path CtcModels::download(const std::optional<fs::path>& to, CtcModelVariant variant, bool force) {
    const fs::path folder = to.value_or(defaultCacheDirectory(variant));
    ctcModelsLogger().info("Preparing CTC models (" + name(variant) + ") at: " + folder.string());
    const fs::path parent = parentOf(folder);
    if (force) {
        // Only the repository folder the hub refills; a folder under another name is the caller's.
        const fs::path repository = repositoryFolder(folder, variant);
        if (present(repository)) fs::remove_all(repository);
    } else if (modelsExist(folder)) {
        ctcModelsLogger().info("CTC models already present at: " + folder.string());
        return folder;
    }
    for (const auto bundle : {ModelNames::CTC::melSpectrogramPath, ModelNames::CTC::audioEncoderPath})
        ModelHub::loadModels(repo(variant), {std::string(bundle)}, parent, MLComputeUnits::cpuAndNeuralEngine,
                             std::nullopt, DownloadConfig::defaultConfig(), {});
    ctcModelsLogger().info("Successfully downloaded CTC models (" + name(variant) + ")");
    return folder;
}

CtcModels CtcModels::load(const fs::path& folder, CtcModelVariant variant) {
    ctcModelsLogger().info("Loading CTC models (" + name(variant) + ") from: " + folder.string());
    const MLModelConfiguration configuration = defaultConfiguration();
    const std::string mel(ModelNames::CTC::melSpectrogramPath), encoder(ModelNames::CTC::audioEncoderPath);
    ModelHub::LoadedModels models = ModelHub::loadModels(repo(variant), {mel, encoder}, parentOf(folder),
                                                         configuration.computeUnits, std::nullopt,
                                                         DownloadConfig::defaultConfig(), {});
    const auto melIt = models.find(mel), encoderIt = models.find(encoder);
    if (melIt == models.end() || encoderIt == models.end() || !melIt->second || !encoderIt->second)
        throw AsrModelsError::loadingFailed("Failed to load CTC MelSpectrogram or AudioEncoder models");
    checkOutputs(*melIt->second, *encoderIt->second);
    auto vocabulary = loadVocabulary(folder);
    checkHeadWidth(*encoderIt->second, vocabulary.size());
    ctcModelsLogger().info("Successfully loaded CTC models (" + name(variant) + ") and vocabulary");
    return CtcModels{melIt->second, encoderIt->second, configuration, std::move(vocabulary), variant};
}

CtcModels CtcModels::downloadAndLoad(const std::optional<fs::path>& to, CtcModelVariant variant) {
    return load(download(to, variant, false), variant);
}

CtcModels CtcModels::loadDirect(const fs::path& folder, CtcModelVariant variant) {
    ctcModelsLogger().info("Loading CTC models directly from: " + folder.string());
    const MLModelConfiguration configuration = defaultConfiguration();
    std::shared_ptr<MLModel> loaded[2];
    const std::string names[2] = {std::string(ModelNames::CTC::melSpectrogram),
                                  std::string(ModelNames::CTC::audioEncoder)};
    for (int i = 0; i < 2; ++i) {
        const fs::path bundle = folder / (names[i] + ".mlmodelc");
        if (!present(bundle)) throw AsrModelsError::modelNotFound(names[i], bundle);
        try {
            loaded[i] = MLModel::load(bundle, configuration);
            ctcModelsLogger().info("Loaded " + names[i] + " directly from: " + bundle.string());
        } catch (const std::exception&) {
            ctcModelsLogger().info("Direct load failed, attempting compilation...");
            const fs::path compiled = MLModel::compileModel(bundle);
            // The compiled copy is only needed while loading; nothing stays in the temporary folder.
            const auto cleanup = [&] {
                std::error_code ec;
                fs::remove_all(compiled.parent_path(), ec);
            };
            try {
                loaded[i] = MLModel::load(compiled, configuration);
            } catch (...) {
                cleanup();
                throw;
            }
            cleanup();
        }
    }
    ctcModelsLogger().info("CTC models loaded with computeUnits: " +
                  std::string(platform::coreml::computeUnitsName(configuration.computeUnits)));
    checkOutputs(*loaded[0], *loaded[1]);
    auto vocabulary = loadVocabulary(folder);
    checkHeadWidth(*loaded[1], vocabulary.size());
    ctcModelsLogger().info("Successfully loaded CTC models directly (" + std::to_string(vocabulary.size()) +
                           " vocab tokens)");
    return CtcModels{loaded[0], loaded[1], configuration, std::move(vocabulary), variant};
}

std::map<std::int64_t, std::string> CtcModels::loadVocabulary(const fs::path& folder) {
    const fs::path file = folder / std::string(ModelNames::CTC::vocabularyPath);
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) throw AsrModelsError::modelNotFound(std::string(ModelNames::CTC::vocabularyPath), file);
    const auto refusal = [](const std::string& message) { return AsrModelsError::loadingFailed(message); };
    auto vocabulary = readJsonAs(refusal, [&] {
        const auto doc = tavro::JsonDocument::read(file, tavro::input_kind::vocabulary);
        // Another shape would leave the vocabulary empty and the blank id at 0: refuse it.
        const auto malformed = [&] {
            return DamagedCacheFile(AsrModelsError::loadingFailed("CTC vocabulary at " + file.string() +
                                                                  " is not an object of token ids to pieces"));
        };
        auto read = tavro::vocabularyPieces<std::map<std::int64_t, std::string>>(doc, tavro::VocabularyShapes::object,
                                                                                  Tokenizer::parseTokenId);
        if (!read || read->empty()) throw malformed();
        auto& pieces = *read;
        // The head's classes are the ids 0 to size - 1 and the blank: ids that skip or start
        // elsewhere are another model's vocabulary.
        if (pieces.begin()->first != 0 || pieces.rbegin()->first != static_cast<std::int64_t>(pieces.size()) - 1)
            throwDamagedCacheFile(AsrModelsError::loadingFailed(
                doc.name() + ": the ids run from " + std::to_string(pieces.begin()->first) + " to " +
                std::to_string(pieces.rbegin()->first) + " for " + std::to_string(pieces.size()) +
                " pieces; they must be 0 to one less than the count"));
        return std::move(pieces);
    });
    ctcModelsLogger().info("Loaded CTC vocabulary with " + std::to_string(vocabulary.size()) + " tokens from " +
                           file.string());
    return vocabulary;
}

}  // namespace vocalith
