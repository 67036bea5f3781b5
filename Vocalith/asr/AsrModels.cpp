#include "asr/AsrModels.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "asr/ASRConstants.hpp"
#include "asr/AsrModelsLog.hpp"
#include "asr/Tokenizer.hpp"
#include "coreml/CheckedValues.hpp"
#include "models/JsonFileRefusal.hpp"
#include "models/ModelCache.hpp"
#include "models/RecognitionModelNames.hpp"
#include "runtime/MLModelConfigurationUtils.hpp"
#include "runtime/FileContents.hpp"
#include "tavro/VocabularyFile.hpp"

namespace vocalith {

namespace fs = std::filesystem;
using platform::coreml::MLComputeUnits;
using platform::coreml::MLModel;
using platform::coreml::MLModelConfiguration;

namespace {

// How much one call of a model does: a whole window, or one decoding step.
enum class CallSize { window, step };

AsrModels::ModelPtr loadComponent(const fs::path& directory, std::string_view fileName, MLComputeUnits units,
                                  const MLModelConfiguration& base, CallSize size) {
    const fs::path url = directory / std::string(fileName);
    if (!fs::exists(url)) throw AsrModelsError::modelNotFound(std::string(fileName), url);
    MLModelConfiguration configuration;
    configuration.computeUnits = units;
    configuration.allowLowPrecisionAccumulationOnGPU = base.allowLowPrecisionAccumulationOnGPU;
    // A step is a few small products, far below what a hand-off to other threads costs.
    configuration.cpuThreadCount = base.cpuThreadCount.value_or(
        size == CallSize::window ? MLModelConfigurationUtils::hostCpuThreadCount() : 1);
    return MLModel::load(url, configuration);
}

// A width the decode reads by, against what a model declares for one of its features: some
// dimension among `dims` must be the width, unless all of them are dynamic (then the read checks
// it). Anything else is a load error naming the field.
void requireDeclaredWidth(const MLModel& model, std::string_view label, bool input, const std::string& feature,
                          std::initializer_list<std::size_t> dims, std::int64_t width, std::string_view field) {
    const auto& description = model.modelDescription();
    const auto& features = input ? description.inputDescriptionsByName : description.outputDescriptionsByName;
    const auto it = features.find(feature);
    const std::string kind = input ? "input" : "output";
    if (it == features.end() || !it->second.multiArrayConstraint) {
        throw AsrModelsError::loadingFailed(std::string(label) + " has no multi-array " + kind + " \"" + feature + "\"");
    }
    const auto& shape = it->second.multiArrayConstraint->shape;
    bool allDynamic = true;
    for (std::size_t d : dims) {
        if (d < shape.size() && shape[d] == width) return;
        allDynamic = allDynamic && d < shape.size() && shape[d] < 0;
    }
    if (allDynamic) return;
    throw AsrModelsError::loadingFailed(std::string(label) + ": " + std::string(field) + " is " + std::to_string(width) +
                                        " but " + kind + " \"" + feature + "\" has shape " +
                                        platform::coreml::shapeText(shape));
}

// The widths the decoder copies frames and projections by, as the version fixes them.
void requireDecodeWidths(const AsrModels& models, AsrModelVersion version) {
    const std::int64_t hidden = encoderHiddenSize(version);
    const std::int64_t projection = ASRConstants::decoderHiddenSize;
    if (models.encoder) requireDeclaredWidth(*models.encoder, "Encoder", false, "encoder", {1, 2}, hidden, "encoderHiddenSize");
    else requireDeclaredWidth(*models.preprocessor, "Preprocessor", false, "encoder", {1, 2}, hidden, "encoderHiddenSize");
    requireDeclaredWidth(*models.decoder, "Decoder", false, "decoder", {1, 2}, projection, "decoderHiddenSize");
    requireDeclaredWidth(*models.decoder, "Decoder", true, "h_in", {2}, projection, "decoderHiddenSize");
    // The recurrent states are made with the version's layers and go in whole at every step.
    const std::int64_t layers = decoderLayers(version);
    requireDeclaredWidth(*models.decoder, "Decoder", true, "h_in", {0}, layers, "decoderLayers");
    requireDeclaredWidth(*models.decoder, "Decoder", true, "c_in", {0}, layers, "decoderLayers");
    requireDeclaredWidth(*models.joint, "Joint", true, "encoder_step", {1}, hidden, "encoderHiddenSize");
    requireDeclaredWidth(*models.joint, "Joint", true, "decoder_step", {1}, projection, "decoderHiddenSize");
}

// The outputs every window and decoding step reads, declared by the graphs: a renamed output is
// refused at load, not at the first transcription.
void requireDecodeOutputs(const AsrModels& models) {
    try {
        if (models.encoder)
            platform::coreml::requireOutputs(models.encoder->modelDescription(), "Encoder", {"encoder", "encoder_length"});
        else
            platform::coreml::requireOutputs(models.preprocessor->modelDescription(), "Preprocessor",
                                             {"encoder", "encoder_length"});
        platform::coreml::requireOutputs(models.decoder->modelDescription(), "Decoder", {"decoder"});
        platform::coreml::requireOutputs(models.joint->modelDescription(), "Joint", {"token_id", "token_prob", "duration"});
    } catch (const platform::coreml::ModelOutputError& e) {
        throw AsrModelsError::loadingFailed(e.what());
    }
}

std::string lowercased(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

}  // namespace

AsrModelsError AsrModelsError::modelNotFound(const std::string& name, const fs::path& url) {
    return {Case::modelNotFound, "ASR model '" + name + "' not found at: " + url.string()};
}
AsrModelsError AsrModelsError::downloadFailed(const std::string& text) {
    return {Case::downloadFailed, "Failed to download ASR models: " + text};
}
AsrModelsError AsrModelsError::loadingFailed(const std::string& text) {
    return {Case::loadingFailed, "Failed to load ASR models: " + text};
}
AsrModelsError AsrModelsError::modelCompilationFailed(const std::string& text) {
    return {Case::modelCompilationFailed,
            "Failed to compile ASR models: " + text + ". Try deleting the models and re-downloading."};
}

const ModelNames::NameSet& AsrModels::requiredModelNames() { return ModelNames::ASR::requiredModels(); }

MLModelConfiguration AsrModels::defaultConfiguration() {
    MLModelConfiguration configuration;
    configuration.allowLowPrecisionAccumulationOnGPU = true;
    configuration.computeUnits = MLComputeUnits::cpuAndNeuralEngine;
    return configuration;
}

MLModelConfiguration AsrModels::optimizedConfiguration(bool enableFP16) {
    MLModelConfiguration configuration;
    configuration.computeUnits = std::getenv("CI") ? MLComputeUnits::cpuOnly : MLComputeUnits::cpuAndNeuralEngine;
    configuration.allowLowPrecisionAccumulationOnGPU = enableFP16;
    return configuration;
}

fs::path AsrModels::defaultCacheDirectory(AsrModelVersion version) {
    return MLModelConfigurationUtils::defaultModelsDirectory(repo(version));
}

fs::path AsrModels::hubDirectory(const fs::path& url) {
    // Every spelling of one folder ("m", "m/", "m/.", "x/../m", "." inside it) has the one parent.
    std::error_code error;
    fs::path folder = fs::absolute(url, error);
    if (error) folder = url;
    folder = folder.lexically_normal();
    if (!folder.has_filename() && folder.has_relative_path()) folder = folder.parent_path();
    return folder.parent_path();
}

fs::path AsrModels::repositoryDirectory(const fs::path& url, AsrModelVersion version) {
    return hubDirectory(url) / std::string(folderName(repo(version)));
}

fs::path AsrModels::vocabularyFileURL(AsrModelVersion version, const fs::path& targetDir) {
    return targetDir / std::string(vocabularyFileName(version));
}

Vocabulary AsrModels::parseVocabulary(const fs::path& path) {
    if (!fs::exists(path)) {
        asrModelsLogger().warning("Vocabulary file not found at " + path.string() +
                         ". Please ensure the vocab file is downloaded with the models.");
        throw AsrModelsError::modelNotFound(path.filename().string(), path);
    }
    const auto refusal = [&](const std::string& message) {
        asrModelsLogger().error("Failed to load or parse vocabulary file at " + path.string() + ": " + message);
        return AsrModelsError::loadingFailed(message);
    };
    Vocabulary vocabulary = readJsonAs(refusal, [&] {
        const auto doc = tavro::JsonDocument::read(path, tavro::input_kind::vocabulary);
        auto pieces = tavro::vocabularyPieces<Vocabulary>(doc, tavro::VocabularyShapes::either, Tokenizer::parseTokenId);
        if (!pieces)
            throwDamagedCacheFile(AsrModelsError::loadingFailed(doc.name() + ": expected an array or an object of pieces"));
        return std::move(*pieces);
    });
    asrModelsLogger().info("Loaded vocabulary with " + std::to_string(vocabulary.size()) + " tokens from " +
                           path.string());
    return vocabulary;
}

template <class Pieces>
void requireIdsBelowBlank(const Pieces& vocabulary, int blankId, const std::string& fileName) {
    // One piece for every id the joint scores below the blank, and none past it: a vocabulary of
    // another size belongs to another model.
    for (int id = 0; id < blankId; ++id) {
        if (!vocabulary.contains(id))
            throwDamagedCacheFile(AsrModelsError::loadingFailed(fileName + ": no piece for id " + std::to_string(id) +
                                                                "; the vocabulary must hold every id below the blank id " +
                                                                std::to_string(blankId)));
    }
    if (vocabulary.empty()) return;
    const auto [lowest, highest] = std::minmax_element(vocabulary.begin(), vocabulary.end(),
                                                       [](const auto& a, const auto& b) { return a.first < b.first; });
    if (lowest->first >= 0 && highest->first < blankId) return;
    const int id = lowest->first < 0 ? lowest->first : highest->first;
    throwDamagedCacheFile(AsrModelsError::loadingFailed(fileName + ": id " + std::to_string(id) + " is outside the joint's 0 to " +
                                                        std::to_string(blankId - 1)));
}

template void requireIdsBelowBlank(const Vocabulary&, int, const std::string&);
template void requireIdsBelowBlank(const std::map<int, std::string>&, int, const std::string&);

Vocabulary AsrModels::loadVocabulary(const fs::path& directory, AsrModelVersion version) {
    return parseVocabulary(vocabularyFileURL(version, repositoryDirectory(directory, version)));
}

void AsrModels::requireUsableSet(const AsrModels& models, const std::string& vocabularyFileName) {
    requireIdsBelowBlank(models.vocabulary, blankId(models.version), vocabularyFileName);
    requireDecodeOutputs(models);
    requireDecodeWidths(models, models.version);
}

AsrModels AsrModels::loadLocal(const fs::path& directory, AsrModelVersion version,
                               std::optional<MLModelConfiguration> configuration,
                               ParakeetEncoderPrecision encoderPrecision,
                               std::optional<MLComputeUnits> encoderComputeUnits) {
    const MLModelConfiguration config = configuration.value_or(defaultConfiguration());
    Vocabulary vocabulary = parseVocabulary(vocabularyFileURL(version, directory));
    // Refused before any model loads; the whole set is checked again below, as every load path does.
    requireIdsBelowBlank(vocabulary, blankId(version), vocabularyFileURL(version, directory).filename().string());
    AsrModels models;
    if (!hasFusedEncoder(version)) {
        models.encoder = loadComponent(directory, encoderFileName(version, encoderPrecision),
                                       encoderComputeUnits.value_or(config.computeUnits), config, CallSize::window);
    }
    if (fs::exists(directory / std::string(ModelNames::ASR::ctcHeadFile))) {
        models.ctcHead = loadComponent(directory, ModelNames::ASR::ctcHeadFile, config.computeUnits, config,
                                        CallSize::window);
    }
    models.preprocessor = loadComponent(directory, preprocessorFileName(version),
                                        hasFusedEncoder(version) ? config.computeUnits : MLComputeUnits::cpuOnly,
                                        config, CallSize::window);
    models.decoder = loadComponent(directory, decoderFileName(version), config.computeUnits, config, CallSize::step);
    models.joint = loadComponent(directory, jointFileName(version), config.computeUnits, config, CallSize::step);
    models.configuration = config;
    models.vocabulary = std::move(vocabulary);
    models.version = version;
    requireUsableSet(models, std::string(vocabularyFileName(version)));
    return models;
}

bool AsrModels::modelsExist(const fs::path& url, AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision) {
    const fs::path folder = repositoryDirectory(url, version);
    // A download killed part-way leaves its record or a partial file: not there yet.
    if (ModelCache::hasUnfinishedDownload(folder)) return false;
    for (const auto& name : vocalith::requiredModelNames(version, encoderPrecision)) {
        if (!fs::exists(folder / name)) return false;
    }
    return fs::exists(vocabularyFileURL(version, folder));
}

AsrModelVersion AsrModels::inferVersion(const fs::path& url) {
    const std::string path = lowercased(url.string());
    if (path.find("parakeet-tdt-ctc-110m") != std::string::npos) return AsrModelVersion::tdtCtc110m;
    if (path.find("parakeet-tdt-0.6b-v2") != std::string::npos) return AsrModelVersion::v2;
    if (path.find("parakeet-tdt-0.6b-v3") != std::string::npos) return AsrModelVersion::v3;
    if (path.find("parakeet-ja") != std::string::npos) return AsrModelVersion::tdtJa;
    return AsrModelVersion::v3;
}

bool AsrModels::modelsExist(const fs::path& url) {
    return modelsExist(url, inferVersion(url), ParakeetEncoderPrecision::int8);
}

bool AsrModels::isModelValid(AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision) {
    const fs::path directory = defaultCacheDirectory(version);
    if (!modelsExist(directory, version, encoderPrecision)) {
        asrModelsLogger().info("Model validation failed: model files not found");
        return false;
    }
    const fs::path folder = repositoryDirectory(directory, version);
    MLModelConfiguration configuration;
    configuration.computeUnits = MLComputeUnits::cpuOnly;
    std::vector<std::pair<std::string, std::string_view>> parts{{"Preprocessor", preprocessorFileName(version)}};
    if (!hasFusedEncoder(version)) parts.emplace_back("Encoder", encoderFileName(version, encoderPrecision));
    parts.emplace_back("Decoder", decoderFileName(version));
    parts.emplace_back("Joint", jointFileName(version));
    for (const auto& [label, file] : parts) {
        try {
            MLModel::load(folder / std::string(file), configuration);
        } catch (const std::exception& e) {
            asrModelsLogger().error("Model validation failed: " + label + " - " + e.what());
            return false;
        }
    }
    return true;
}

}  // namespace vocalith
