#include "tts/pockettts/PocketTtsModelStore.hpp"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "coreml/MLModel.hpp"
#include "models/SharedDownloads.hpp"
#include "models/SynthesisModelNames.hpp"
#include "tts/pockettts/PocketTTSError.hpp"
#include "tts/pockettts/PocketTtsConstantsLoader.hpp"
#include "tts/pockettts/PocketTtsLayerKeys.hpp"
#include "tts/pockettts/PocketTtsResourceDownloader.hpp"
#include "tavro/InputFile.hpp"

namespace vocalith {

namespace {

namespace fs = std::filesystem;
namespace Names = ModelNames::PocketTTS;
using platform::coreml::MLComputeUnits;
using platform::coreml::MLModel;
using platform::coreml::MLModelConfiguration;
using Clock = std::chrono::steady_clock;

std::string seconds(Clock::time_point start) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", std::chrono::duration<double>(Clock::now() - start).count());
    return text;
}

std::shared_ptr<MLModel> loadModel(const fs::path& bundle, MLComputeUnits units) {
    MLModelConfiguration configuration;
    configuration.computeUnits = units;
    return MLModel::load(bundle, configuration);
}

// The Neural Engine exports' caches, positions and flow outputs are read by their fixed names: a
// bundle whose graph lacks one is refused at load, naming the bundle and the output.
void requireFixedOutputs(const MLModel& model, const std::string& file, const PocketTtsLayerKeys& keys) {
    std::vector<std::string> names = keys.cacheKeys;
    if (keys.vCacheKeys) names.insert(names.end(), keys.vCacheKeys->begin(), keys.vCacheKeys->end());
    names.insert(names.end(), keys.positionKeys.begin(), keys.positionKeys.end());
    if (keys.transformerOut) names.push_back(*keys.transformerOut);
    if (keys.eosLogit) names.push_back(*keys.eosLogit);
    const auto& declared = model.modelDescription().outputDescriptionsByName;
    for (const auto& name : names)
        if (!declared.count(name))
            throw PocketTTSError::corruptedModel("PocketTTS " + file + " (output \"" + name + "\" is missing)");
}

bool isSixLayerNonEnglish(PocketTtsLanguage language) {
    return language != PocketTtsLanguage::english && transformerLayers(language) == 6;
}

// Downloads run with the store's lock released; calls of any store in the process that need the
// same files share one download.
SharedDownloads<fs::path>& packDownloads() {
    static SharedDownloads<fs::path> downloads;
    return downloads;
}

SharedDownloads<PocketTtsVoiceData>& voiceDownloads() {
    static SharedDownloads<PocketTtsVoiceData> downloads;
    return downloads;
}

struct EncoderBundle {
    fs::path bundle;
    bool packLocal = false;
};

SharedDownloads<EncoderBundle>& encoderDownloads() {
    static SharedDownloads<EncoderBundle> downloads;
    return downloads;
}

}  // namespace

PocketTtsModelStore::PocketTtsModelStore(PocketTtsLanguage language, std::optional<fs::path> directory,
                                         PocketTtsPrecision precision, PocketTtsModelPlacement placement,
                                         PocketTtsComputeUnits computeUnits, PocketTtsStateModelLoader stateModelLoader)
    : logger_("com.vocalith.tts", "PocketTtsModelStore"),
      directory_(std::move(directory)),
      language_(language),
      precision_(precision),
      placement_(placement),
      computeUnits_(computeUnits),
      stateModelLoader_(stateModelLoader ? std::move(stateModelLoader) : PocketTtsStateModelLoader(PocketTtsStateModels::load)) {}

bool PocketTtsModelStore::isLoaded() const {
    // Only when everything the placement's synthesis reads is there: a load that failed half-way
    // is run again rather than passed off as ready.
    const bool common = constantsBundle_ && mimiDecoderModel_ && mimiDecoderKeysCache_;
    if (stateModelsStore_ && common) return true;
    return condStepModel_ && common && condLayerKeys_ && flowlmLayerKeys_ && flowlmStepModel_ && flowDecoderModel_;
}

void PocketTtsModelStore::loadIfNeeded() {
    {
        std::lock_guard lock(mutex_);
        if (isLoaded()) return;
    }
    const auto key = PocketTtsResourceDownloader::repositoryFolder(directory_).string() + "\n" +
                     std::string(rawValue(language_)) + "\n" + std::to_string(static_cast<int>(precision_)) + "\n" +
                     std::to_string(static_cast<int>(placement_));
    const auto languageRoot = packDownloads().run(
        key, [&] { return PocketTtsResourceDownloader::ensureModels(language_, directory_, precision_, placement_); },
        [&] { logger_.debug("Waiting for the PocketTTS pack, which another call is downloading"); });
    std::lock_guard lock(mutex_);
    languageRootDirectory_ = languageRoot;
    if (isLoaded()) return;  // another call loaded the pack meanwhile
    logger_.info("Loading PocketTTS CoreML models (language=" + std::string(rawValue(language_)) +
                 ", precision=" + (precision_ == PocketTtsPrecision::int8 ? "int8" : "fp16") + ")...");

    if (placement_ == PocketTtsModelPlacement::aneState) {
        if (!statefulModelsSupported())
            throw PocketTTSError::processingFailed(
                "PocketTTS `.aneState` placement requires macOS 15+/iOS 18+ (MLState and multifunction CoreML models).");
        loadStatePipeline(languageRoot);
    } else {
        const auto units = computeUnits_.resolved(placement_);
        const bool ane = placement_ == PocketTtsModelPlacement::ane;
        const std::string files[4] = {
            std::string(ane ? Names::condPrefillAneFile : Names::condPrefillFile),
            std::string(ane ? Names::flowlmStepAneFile : Names::flowlmStepFile(precision_)),
            std::string(Names::flowDecoderFusedFile), std::string(Names::mimiDecoderFile)};
        const MLComputeUnits fileUnits[4] = {units.conditioner, units.flowLM, units.flowDecoder, units.mimiDecoder};
        const auto start = Clock::now();
        ModelPtr models[4];
        for (int i = 0; i < 4; ++i) {
            models[i] = loadModel(languageRoot / files[i], fileUnits[i]);
            logger_.info("Loaded " + files[i] + " (computeUnits=" + pocketTtsLabel(fileUnits[i]) + ")");
        }
        const int layers = transformerLayers(language_);
        using Kind = PocketTtsLayerKeys::ModelKind;
        if (ane) {
            auto cond = PocketTtsLayerKeys::aneKeys(layers, Kind::conditioning);
            auto flowlm = PocketTtsLayerKeys::aneKeys(layers, Kind::flowlm);
            requireFixedOutputs(*models[0], files[0], cond);
            requireFixedOutputs(*models[1], files[1], flowlm);
            condLayerKeys_ = std::move(cond);
            flowlmLayerKeys_ = std::move(flowlm);
        }
        condStepModel_ = models[0];
        condPrefillModel_ = models[0];
        flowlmStepModel_ = models[1];
        flowDecoderModel_ = models[2];
        mimiDecoderModel_ = models[3];
        if (!ane) {
            condLayerKeys_ = PocketTtsLayerKeys::discover(*models[0], Kind::conditioning, layers, "cond_prefill");
            flowlmLayerKeys_ = PocketTtsLayerKeys::discover(*models[1], Kind::flowlm, layers, "flowlm_step");
        }
        condPrefillLayerKeys_ = condLayerKeys_;
        mimiDecoderKeysCache_ = PocketTtsMimiKeys::discover(*models[3]);
        logger_.info("All PocketTTS models loaded in " + seconds(start) + "s");
    }
    constantsBundle_ = std::make_shared<const PocketTtsConstantsBundle>(PocketTtsConstantsLoader::load(languageRoot));
    logger_.info("PocketTTS constants loaded");
}

void PocketTtsModelStore::loadStatePipeline(const fs::path& languageRoot) {
    const auto start = Clock::now();
    const auto stateUnits = computeUnits_.flowLM.value_or(MLComputeUnits::cpuAndNeuralEngine);
    stateModelsStore_ = stateModelLoader_(languageRoot / Names::pocketStateFile, stateUnits);
    logger_.info("Loaded " + std::string(Names::pocketStateFile) + " (functions: prefill, generate; computeUnits=" +
                 pocketTtsLabel(stateUnits) + ")");
    const auto mimiUnits = computeUnits_.mimiDecoder.value_or(MLComputeUnits::cpuOnly);
    mimiDecoderModel_ = loadModel(languageRoot / Names::mimiDecoderFile, mimiUnits);
    mimiDecoderKeysCache_ = PocketTtsMimiKeys::discover(*mimiDecoderModel_);
    logger_.info("Loaded " + std::string(Names::mimiDecoderFile) + " (computeUnits=" + pocketTtsLabel(mimiUnits) + ")");
    logger_.info("PocketTTS state-pipeline models loaded in " + seconds(start) + "s");
}

PocketTtsStateModels PocketTtsModelStore::stateModels() const {
    std::lock_guard lock(mutex_);
    if (!stateModelsStore_) throw PocketTTSError::modelNotFound("PocketTTS state models not loaded");
    return *stateModelsStore_;
}

#define POCKET_ACCESSOR(type, name, field, message)                   \
    type PocketTtsModelStore::name() const {                          \
        std::lock_guard lock(mutex_);                                 \
        if (!field) throw PocketTTSError::modelNotFound(message);     \
        return field;                                                  \
    }
POCKET_ACCESSOR(PocketTtsModelStore::ModelPtr, condStep, condStepModel_, "PocketTTS cond_step model not loaded")
POCKET_ACCESSOR(PocketTtsModelStore::ModelPtr, condPrefill, condPrefillModel_, "PocketTTS cond_prefill model not loaded")
POCKET_ACCESSOR(PocketTtsModelStore::ModelPtr, flowlmStep, flowlmStepModel_, "PocketTTS flowlm_step model not loaded")
POCKET_ACCESSOR(PocketTtsModelStore::ModelPtr, flowDecoder, flowDecoderModel_, "PocketTTS flow_decoder model not loaded")
POCKET_ACCESSOR(PocketTtsModelStore::ModelPtr, mimiDecoder, mimiDecoderModel_, "PocketTTS mimi_decoder model not loaded")
POCKET_ACCESSOR(std::shared_ptr<const PocketTtsConstantsBundle>, constants, constantsBundle_, "PocketTTS constants not loaded")
POCKET_ACCESSOR(PocketTtsModelStore::ModelPtr, mimiEncoder, mimiEncoderModel_,
                "Mimi encoder not loaded. Call loadMimiEncoderIfNeeded() first.")
#undef POCKET_ACCESSOR

bool PocketTtsModelStore::hasCondPrefill() const {
    std::lock_guard lock(mutex_);
    return condPrefillModel_ != nullptr;
}

std::optional<PocketTtsLayerKeys> PocketTtsModelStore::condPrefillStepLayerKeys() const {
    std::lock_guard lock(mutex_);
    return condPrefillLayerKeys_;
}

PocketTtsLayerKeys PocketTtsModelStore::condStepLayerKeys() const {
    std::lock_guard lock(mutex_);
    if (!condLayerKeys_) throw PocketTTSError::modelNotFound("PocketTTS cond_step layer keys not discovered");
    return *condLayerKeys_;
}

PocketTtsLayerKeys PocketTtsModelStore::flowLMStepLayerKeys() const {
    std::lock_guard lock(mutex_);
    if (!flowlmLayerKeys_) throw PocketTTSError::modelNotFound("PocketTTS flowlm_step layer keys not discovered");
    return *flowlmLayerKeys_;
}

PocketTtsMimiKeys PocketTtsModelStore::mimiDecoderKeys() const {
    std::lock_guard lock(mutex_);
    if (!mimiDecoderKeysCache_) throw PocketTTSError::modelNotFound("PocketTTS mimi_decoder keys not discovered");
    return *mimiDecoderKeysCache_;
}

fs::path PocketTtsModelStore::repoDir() const {
    std::lock_guard lock(mutex_);
    if (!languageRootDirectory_) throw PocketTTSError::modelNotFound("PocketTTS repository not loaded");
    return *languageRootDirectory_;
}

PocketTtsModelStore::Loaded PocketTtsModelStore::snapshot() const {
    std::lock_guard lock(mutex_);
    return {constantsBundle_, condStepModel_, condPrefillModel_, flowlmStepModel_, flowDecoderModel_, mimiDecoderModel_,
            condLayerKeys_, condPrefillLayerKeys_, flowlmLayerKeys_, mimiDecoderKeysCache_, stateModelsStore_,
            languageRootDirectory_};
}

PocketTtsVoiceData PocketTtsModelStore::voiceData(const std::string& voice) {
    fs::path languageRoot;
    {
        std::lock_guard lock(mutex_);
        if (auto it = voiceCache_.find(voice); it != voiceCache_.end()) return it->second;
        if (!languageRootDirectory_) throw PocketTTSError::modelNotFound("PocketTTS repository not loaded");
        languageRoot = *languageRootDirectory_;
    }
    auto data = voiceDownloads().run(languageRoot.string() + "\n" + voice, [&] {
        return PocketTtsResourceDownloader::ensureVoice(voice, language_, languageRoot);
    });
    std::lock_guard lock(mutex_);
    return voiceCache_.try_emplace(voice, std::move(data)).first->second;
}

void PocketTtsModelStore::loadMimiEncoderIfNeeded() {
    {
        std::lock_guard lock(mutex_);
        if (mimiEncoderModel_) return;
    }
    const std::string name(rawValue(language_));
    const bool english = language_ == PocketTtsLanguage::english;
    const auto key = PocketTtsResourceDownloader::repositoryFolder(directory_).string() + "\n" +
                     (english ? std::string() : name);
    const auto found = encoderDownloads().run(
        key,
        [&] {
            if (!english)
                if (auto bundle = PocketTtsResourceDownloader::ensurePackMimiEncoder(language_, directory_))
                    return EncoderBundle{*bundle, true};
            return EncoderBundle{PocketTtsResourceDownloader::ensureMimiEncoder(directory_), false};
        },
        [&] { logger_.debug("Waiting for the Mimi encoder, which another call is downloading"); });

    std::lock_guard lock(mutex_);
    if (mimiEncoderModel_) return;  // another call loaded it meanwhile
    const auto units = computeUnits_.mimiEncoder.value_or(MLComputeUnits::cpuAndGPU);
    logger_.info(found.packLocal ? "Loading pack-local Mimi encoder (" + name + ")..."
                                 : std::string("Loading Mimi encoder for voice cloning..."));
    const auto start = Clock::now();
    mimiEncoderModel_ = loadModel(found.bundle, units);
    mimiEncoderIsPackLocal_ = found.packLocal;
    logger_.info("Mimi encoder loaded in " + seconds(start) + "s");
}

bool PocketTtsModelStore::isMimiEncoderAvailable() const {
    std::lock_guard lock(mutex_);
    if (!languageRootDirectory_) return false;
    if (fs::exists(*languageRootDirectory_ / Names::mimiEncoderV3File)) return true;
    return fs::exists(languageRootDirectory_->parent_path().parent_path() / Names::mimiEncoderFile);
}

std::optional<std::vector<float>> PocketTtsModelStore::loadFloatBin(const fs::path& file,
                                                                    std::size_t expectedCount) const {
    std::string bytes;
    try {
        bytes = tavro::readInputFile(file, tavro::input_kind::model);
    } catch (const tavro::InputFileError& e) {
        if (e.reason() != tavro::InputFileError::Reason::cannotOpen)
            logger_.warning("PocketTTS projection file " + file.filename().string() + " " + e.detail() + "; ignoring.");
        return std::nullopt;
    }
    if (bytes.size() != expectedCount * 4) {
        logger_.warning("PocketTTS projection file " + file.filename().string() + " has " +
                        std::to_string(bytes.size()) + " bytes, expected " + std::to_string(expectedCount * 4) +
                        "; ignoring.");
        return std::nullopt;
    }
    std::vector<float> values(expectedCount);
    std::memcpy(values.data(), bytes.data(), bytes.size());
    return values;
}

std::optional<PocketTtsVoiceCloner::SpeakerProjection> PocketTtsModelStore::loadSpeakerProjection() {
    if (speakerProjectionCache_) return speakerProjectionCache_;
    if (!languageRootDirectory_) return std::nullopt;
    constexpr std::size_t count = 1024 * 32;
    const auto repo = languageRootDirectory_->parent_path().parent_path();
    auto pinv = loadFloatBin(repo / Names::encoderRecoverPinvFile, count);
    auto target = loadFloatBin(*languageRootDirectory_ / Names::constantsBinDir / Names::speakerProjWeightFile, count);
    if (pinv && target) {
        speakerProjectionCache_ = PocketTtsVoiceCloner::SpeakerProjection{std::move(*pinv), std::move(*target)};
        return speakerProjectionCache_;
    }
    const std::string name(rawValue(language_));
    if (isSixLayerNonEnglish(language_)) {
        logger_.warning("PocketTTS live voice cloning for the " + name + " (6-layer) pack requires the pack-local " +
                        std::string(Names::mimiEncoderV3File) +
                        ", which is unavailable — the shared-encoder fallback produces garbled/truncated output for "
                        "this pack. Retry once the encoder can be downloaded, or use the 24-layer variant (" +
                        name + "_24l).");
    } else if (transformerLayers(language_) == 24) {
        logger_.warning("PocketTTS speaker projection assets missing for " + name +
                        " (need encoder_recover_pinv.bin at repo root and speaker_proj_weight.bin in constants_bin). "
                        "Live voice cloning will not place the voice correctly until they are available.");
    }
    return std::nullopt;
}

std::optional<PocketTtsVoiceCloner::SpeakerProjection> PocketTtsModelStore::projectionForCloning() {
    if (!mimiEncoderModel_)
        throw PocketTTSError::modelNotFound("Mimi encoder not loaded. Call loadMimiEncoderIfNeeded() first.");
    if (mimiEncoderIsPackLocal_) return std::nullopt;
    return loadSpeakerProjection();
}

PocketTtsVoiceData PocketTtsModelStore::cloneVoice(const fs::path& audioFile) {
    std::lock_guard lock(mutex_);
    const auto projection = projectionForCloning();
    return PocketTtsVoiceCloner::cloneVoice(audioFile, *mimiEncoderModel_, projection);
}

PocketTtsVoiceData PocketTtsModelStore::cloneVoice(const std::vector<float>& samples) {
    std::lock_guard lock(mutex_);
    const auto projection = projectionForCloning();
    return PocketTtsVoiceCloner::cloneVoice(samples, *mimiEncoderModel_, projection);
}

}  // namespace vocalith
