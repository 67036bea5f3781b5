// Shared multilingual model sets (one load, many recognizers) and the published variants: fetching
// one into the model cache, reusing a complete cached one, and repairing a known tokenizer defect.
#include <fstream>
#include <nlohmann/json.hpp>

#include "asr/ASRError.hpp"
#include "models/CacheFault.hpp"
#include "nemotron/NemotronModelCheck.hpp"
#include "asr/EncoderCacheManager.hpp"
#include "coreml/MLModel.hpp"
#include "coreml/MLState.hpp"
#include "models/DownloadConfig.hpp"
#include "models/ModelCache.hpp"
#include "models/ModelHub.hpp"
#include "models/Repo.hpp"
#include "models/TextUtils.hpp"
#include "nemotron/NemotronMultilingualTokenizer.hpp"
#include "nemotron/StreamingNemotronMultilingualAsrManager.hpp"
#include "runtime/MLModelConfigurationUtils.hpp"
#include "tavro/JsonFields.hpp"
#include "runtime/FileContents.hpp"

namespace vocalith {

namespace fs = std::filesystem;
using platform::coreml::MLModel;
using platform::coreml::MLModelConfiguration;

namespace {

const char* const kCategory = "NemotronMultilingualStreaming";

// A package is compiled into a temporary folder; the compiled copy goes once the model is loaded.
std::shared_ptr<MLModel> loadCompiling(const fs::path& package, const MLModelConfiguration& configuration) {
    const fs::path compiled = MLModel::compileModel(package);
    std::error_code ec;
    try {
        auto model = MLModel::load(compiled, configuration);
        fs::remove_all(compiled.parent_path(), ec);
        return model;
    } catch (...) {
        fs::remove_all(compiled.parent_path(), ec);
        throw;
    }
}

std::shared_ptr<MLModel> loadOptionalShared(const fs::path& folder, const std::string& compiledName,
                                            const std::string& packageName, const MLModelConfiguration& configuration,
                                            const AppLogger& logger) {
    std::error_code ec;
    if (fs::exists(folder / compiledName, ec)) {
        auto model = MLModel::load(folder / compiledName, configuration);
        logger.info("Loaded shared " + compiledName);
        return model;
    }
    if (fs::exists(folder / packageName, ec)) {
        auto model = loadCompiling(folder / packageName, configuration);
        logger.info("Compiled + loaded shared " + packageName);
        return model;
    }
    return nullptr;
}

std::shared_ptr<MLModel> loadShared(const fs::path& folder, const std::string& compiledName,
                                    const std::string& packageName, const MLModelConfiguration& configuration) {
    std::error_code ec;
    if (fs::exists(folder / compiledName, ec)) return MLModel::load(folder / compiledName, configuration);
    if (fs::exists(folder / packageName, ec)) return loadCompiling(folder / packageName, configuration);
    throw ASRError::processingFailed("Neither " + compiledName + " nor " + packageName + " found in " + folder.string());
}

}  // namespace

SharedNemotronMultilingualModels StreamingNemotronMultilingualAsrManager::preloadShared(
    const fs::path& folder, const std::optional<MLModelConfiguration>& configuration) {
    const AppLogger logger(kCategory);
    const MLModelConfiguration base = configuration ? *configuration : MLModelConfigurationUtils::defaultConfiguration();
    logger.info("Preloading shared Nemotron multilingual models from " + folder.string() + "...");
    const fs::path metadata = folder / "metadata.json";
    std::error_code ec;
    if (!fs::exists(metadata, ec)) throw ASRError::processingFailed("metadata.json not found at " + metadata.string() + ".");
    SharedNemotronMultilingualModels set;
    set.config = NemotronMultilingualStreamingConfig(metadata);
    NemotronModelCheck::requireValidMetadata(set.config.validate());
    logger.info("Loaded multilingual config: " + std::to_string(set.config.chunkMs) + "ms chunks, vocab=" +
                std::to_string(set.config.vocabSize) + ", " + std::to_string(set.config.numPrompts) + " prompts");
    set.encoder = loadShared(folder, "encoder.mlmodelc", "encoder.mlpackage", base);
    if (set.encoder->modelDescription().isStateful()) {
        set.encoderIsStateful = true;
        logger.info("Encoder has MLState \u2014 per-stream state will be allocated on consumer init");
    }
    set.decoder = loadOptionalShared(folder, "decoder.mlmodelc", "decoder.mlpackage", base, logger);
    set.joint = loadOptionalShared(folder, "joint.mlmodelc", "joint.mlpackage", base, logger);
    set.decoderJointArgmax =
        loadOptionalShared(folder, "decoder_joint_argmax.mlmodelc", "decoder_joint_argmax.mlpackage", base, logger);
    if (!set.decoderJointArgmax) {
        set.decoderJointNoEncProj = loadOptionalShared(folder, "decoder_joint_noencproj.mlmodelc",
                                                       "decoder_joint_noencproj.mlpackage", base, logger);
        if (!set.decoderJointNoEncProj) {
            set.decoderJoint = loadOptionalShared(folder, "decoder_joint.mlmodelc", "decoder_joint.mlpackage", base, logger);
        }
    }
    set.jointNoEncProjBatched =
        loadOptionalShared(folder, "joint_noencproj_batched.mlmodelc", "joint_noencproj_batched.mlpackage",
                           computeUnitOverride("VOCALITH_JOINT_BATCHED_CU", base, logger), logger);
    set.tokenizer = std::make_shared<const NemotronMultilingualTokenizer>(folder / "tokenizer.json",
                                                                          set.config.langTagTokenIds);
    requireUsableSet(set, set.config, folder);
    if (!set.jointNoEncProjBatched && !set.decoder && !set.joint) {
        logger.info("Lean B1 ship: bare decoder/joint omitted; using fused decode path only.");
    }
    set.mlConfiguration = base;
    logger.info("Shared models preload complete \u2014 ready for N consumers");
    return set;
}

void StreamingNemotronMultilingualAsrManager::loadFromShared(const SharedNemotronMultilingualModels& shared) {
    std::lock_guard lock(mutex_);
    mlConfiguration_ = shared.mlConfiguration;
    s_.config = shared.config;
    s_.decode.lastToken = static_cast<std::int32_t>(s_.config.blankIdx);
    // The language set on the manager survives the load, so the prompt follows it, as after a
    // folder load; without one it is the set's default.
    s_.currentPromptId = static_cast<std::int32_t>(s_.config.promptId(s_.currentLanguageCode));
    s_.models = NemotronMultilingualModels{};
    s_.decode.encoderState.reset();
    s_.vocabularyBias.reset();  // a shared set builds no bias; setCustomVocabulary does
    modelDirectory_.reset();
    auto& m = s_.models;
    m.melExtractor = NemotronMelExtractor::make(static_cast<int>(s_.config.melFeatures));
    m.prefetchMelExtractor = NemotronMelExtractor::make(static_cast<int>(s_.config.melFeatures));
    m.encoder = shared.encoder;
    m.decoder = shared.decoder;
    m.joint = shared.joint;
    m.decoderJoint = shared.decoderJoint;
    m.decoderJointArgmax = shared.decoderJointArgmax;
    m.decoderJointNoEncProj = shared.decoderJointNoEncProj;
    m.jointNoEncProjBatched = shared.jointNoEncProjBatched;
    m.tokenizer = shared.tokenizer;
    if (m.jointNoEncProjBatched) {
        const auto& inputs = m.jointNoEncProjBatched->modelDescription().inputDescriptionsByName;
        auto it = inputs.find("encoder_proj");
        if (it != inputs.end() && it->second.multiArrayConstraint) {
            const auto& shape = it->second.multiArrayConstraint->shape;
            if (shape.size() > 1 && shape[1] >= 1) m.jointNoEncProjBatchedK = shape[1];
        }
    }
    // Every recognizer keeps its own encoder state: streams never share mutable model state.
    if (shared.encoderIsStateful) s_.decode.encoderState = m.encoder->makeState();
    resetStates();
    makeStepResources();
    logger_.info("Nemotron multilingual manager initialized from shared models (" + std::to_string(s_.config.chunkMs) +
                 "ms chunks).");
}

std::string StreamingNemotronMultilingualAsrManager::languageDirectory(const std::string& languageCode) {
    const std::string code = text::lowercasedASCII(languageCode);
    for (const char* prefix : {"en", "es", "fr", "it", "pt", "de"})
        if (code.rfind(prefix, 0) == 0) return "latin";
    return "multilingual";
}

bool StreamingNemotronMultilingualAsrManager::tokenizerHasCorruptBlankEntry(const fs::path& tokenizerPath,
                                                                            const fs::path& metadataPath) {
    try {
        const NemotronMultilingualStreamingConfig config(metadataPath);
        const auto doc = tavro::JsonDocument::read(tokenizerPath, tavro::input_kind::tokenizer);
        const auto& json = doc.root();
        if (!json.is_object()) return false;
        bool corrupt = false;
        for (const auto& [key, value] : json.items()) {
            if (!value.is_string()) return false;
            if (value.get_ref<const std::string&>() != "<blank>") continue;
            if (auto id = Tokenizer::parseTokenId(key); id && *id != config.blankIdx) corrupt = true;
        }
        return corrupt;
    } catch (const std::exception&) {
        return false;
    }
}

bool StreamingNemotronMultilingualAsrManager::variantIsComplete(const fs::path& variantFolder) {
    std::error_code ec;
    for (const char* file : {"metadata.json", "tokenizer.json"})
        if (!fs::is_regular_file(variantFolder / file, ec)) return false;
    if (!ModelCache::incompleteFiles(variantFolder, {"encoder.mlmodelc"}).empty()) return false;
    // A decode path, whole: a fused decoder, or the bare pair.
    auto whole = [&](const char* name) {
        return fs::exists(variantFolder / name, ec) && ModelCache::incompleteFiles(variantFolder, {name}).empty();
    };
    const bool decodePath = whole("decoder_joint_argmax.mlmodelc") || whole("decoder_joint_noencproj.mlmodelc") ||
                            whole("decoder_joint.mlmodelc") || (whole("decoder.mlmodelc") && whole("joint.mlmodelc"));
    if (!decodePath) return false;
    // A transfer cut short leaves its partial file behind.
    for (fs::recursive_directory_iterator it(variantFolder, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().extension() == ".partial") return false;
    }
    return !ec;
}

fs::path StreamingNemotronMultilingualAsrManager::downloadVariant(const std::string& languageCode, int chunkMs,
                                                                  const std::optional<fs::path>& baseFolder,
                                                                  const ProgressHandler& progressHandler) {
    const AppLogger logger(kCategory);
    const std::string subdirectory = languageDirectory(languageCode) + "/" + std::to_string(chunkMs) + "ms";
    const fs::path base = baseFolder ? *baseFolder : MLModelConfigurationUtils::defaultModelsDirectory();
    if (!baseFolder && !base.is_absolute()) throw ASRError::modelLoadFailed();  // no home folder for the cache
    const fs::path repoFolder = base / "nemotron-multilingual";
    const fs::path variant = repoFolder / subdirectory;
    const fs::path tokenizer = variant / "tokenizer.json";
    const fs::path backup = variant / "tokenizer.json.corrupt";
    const DownloadConfig& download = DownloadConfig::defaultConfig();
    auto fetch = [&] {
        ModelHub::downloadSubdirectory(Repo::nemotronMultilingual, subdirectory, repoFolder, download, progressHandler,
                                       [](const std::string& path) { return path.find(".mlpackage") != std::string::npos; });
    };

    // A repair cut short: put the kept tokenizer back, or drop the backup once a new one is in place.
    std::error_code ec;
    if (fs::exists(backup, ec)) {
        if (fs::exists(tokenizer, ec)) fs::remove(backup, ec);
        else fs::rename(backup, tokenizer, ec);
    }

    if (!variantIsComplete(variant)) {
        logger.info("Downloading multilingual variant " + subdirectory + " (.mlmodelc only)...");
        fetch();
        return variant;
    }
    if (!tokenizerHasCorruptBlankEntry(tokenizer, variant / "metadata.json")) {
        logger.info("Using cached multilingual variant at " + variant.string());
        return variant;
    }
    logger.warning("Cached tokenizer.json at " + tokenizer.string() +
                   " has a corrupt duplicate '<blank>' entry \u2014 re-downloading the fixed file");
    fs::remove(backup, ec);
    std::error_code move;
    fs::rename(tokenizer, backup, move);
    if (move) throw std::filesystem::filesystem_error("Moving the corrupt tokenizer aside", tokenizer, backup, move);
    try {
        fetch();
        fs::remove(backup, ec);
        logger.info("Repaired tokenizer.json for " + subdirectory);
    } catch (const std::exception& e) {
        fs::remove(tokenizer, ec);  // a half-fetched replacement must not shadow the kept copy
        fs::rename(backup, tokenizer, ec);
        logger.warning(std::string("Could not re-download tokenizer.json (") + e.what() + "); keeping the cached copy");
    }
    return variant;
}

SharedNemotronMultilingualModels StreamingNemotronMultilingualAsrManager::downloadAndPreloadShared(
    const std::string& languageCode, int chunkMs, const std::optional<fs::path>& baseFolder,
    const std::optional<MLModelConfiguration>& configuration, const ProgressHandler& progressHandler) {
    return preloadShared(downloadVariant(languageCode, chunkMs, baseFolder, progressHandler), configuration);
}

}  // namespace vocalith
