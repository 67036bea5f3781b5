// Loading a multilingual model folder: metadata, the encoder and whichever decoder-side models it
// holds (choosing the decode path), tokenizer, state, prediction options, step buffers, warm-up.
#include <algorithm>
#include <cstdlib>
#include <map>

#include "asr/ASRError.hpp"
#include "coreml/MLState.hpp"
#include "models/TextUtils.hpp"
#include "nemotron/NemotronModelCheck.hpp"
#include "nemotron/NemotronMultilingualTokenizer.hpp"
#include "nemotron/StreamingNemotronMultilingualAsrManager.hpp"
#include "runtime/CoreMLNames.hpp"

namespace vocalith {

namespace fs = std::filesystem;

namespace {

std::string stem(const std::string& name) {
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

MLMultiArrayPtr zeros(platform::coreml::Shape shape, MLMultiArrayDataType type = MLMultiArrayDataType::float32) {
    return MLMultiArray::make(std::move(shape), type);
}

MLMultiArrayPtr int32Value(std::int64_t value, platform::coreml::Shape shape) {
    auto a = MLMultiArray::make(std::move(shape), MLMultiArrayDataType::int32);
    a->mutableData<std::int32_t>()[0] = static_cast<std::int32_t>(value);
    return a;
}

}  // namespace

void StreamingNemotronMultilingualAsrManager::removeTemporaryBundle(const fs::path& bundle) const {
    if (auto it = std::find(temporaryBundles_.begin(), temporaryBundles_.end(), bundle); it != temporaryBundles_.end()) {
        std::error_code ec;
        fs::remove_all(bundle.parent_path(), ec);
        temporaryBundles_.erase(it);
    }
}

void StreamingNemotronMultilingualAsrManager::checkAgainstMetadata(const MLModel& model,
                                                                   const NemotronMultilingualStreamingConfig& config,
                                                                   const std::string& bundle) {
    NemotronModelCheck::requireAgreement(model, NemotronModelCheck::multilingualModelMismatch(model, config), bundle);
}

template <typename Set>
void StreamingNemotronMultilingualAsrManager::requireUsableSet(const Set& set,
                                                               const NemotronMultilingualStreamingConfig& config,
                                                               const fs::path& folder) {
    const std::pair<const std::shared_ptr<MLModel>*, const char*> models[] = {
        {&set.encoder, "encoder"},
        {&set.decoder, "decoder"},
        {&set.joint, "joint"},
        {&set.decoderJointArgmax, "decoder_joint_argmax"},
        {&set.decoderJointNoEncProj, "decoder_joint_noencproj"},
        {&set.decoderJoint, "decoder_joint"},
        {&set.jointNoEncProjBatched, "joint_noencproj_batched"}};
    for (const auto& [model, name] : models) {
        if (*model) checkAgainstMetadata(**model, config, name);
    }
    // A set that could load but never decode a chunk is refused now, not at every chunk.
    if (!set.decoderJointNoEncProj && !set.decoderJointArgmax && !set.decoderJoint && !(set.decoder && set.joint)) {
        throw ASRError::processingFailed("No decode path in " + folder.string() +
                                         ": provide a fused decoder_joint (B1/B3) or both bare decoder.mlmodelc + "
                                         "joint.mlmodelc.");
    }
    if (set.jointNoEncProjBatched && (!set.decoder || !set.joint)) {
        throw ASRError::processingFailed(
            "Smart-spec asset joint_noencproj_batched present but bare decoder/joint missing \u2014 K=4 needs both. "
            "Either add them or remove the smart-spec asset.");
    }
    requireProjection(set.encoder, set.decoderJointNoEncProj || set.jointNoEncProjBatched);
    if (!set.tokenizer) throw ASRError::notInitialized();
    NemotronModelCheck::requireVocabulary(set.tokenizer->base(), config.vocabSize, config.blankIdx);
}

template void StreamingNemotronMultilingualAsrManager::requireUsableSet(const NemotronMultilingualModels&,
                                                                        const NemotronMultilingualStreamingConfig&,
                                                                        const fs::path&);
template void StreamingNemotronMultilingualAsrManager::requireUsableSet(const SharedNemotronMultilingualModels&,
                                                                        const NemotronMultilingualStreamingConfig&,
                                                                        const fs::path&);

void StreamingNemotronMultilingualAsrManager::requireProjection(const std::shared_ptr<MLModel>& encoder, bool read) {
    // The paths that take the encoder's projection cannot run without it.
    if (read && encoder && !encoder->modelDescription().outputDescriptionsByName.count("encoder_proj")) {
        throw ASRError::processingFailed(
            "encoder: output \"encoder_proj\" is missing, which decoder_joint_noencproj and joint_noencproj_batched read");
    }
}

fs::path StreamingNemotronMultilingualAsrManager::locateModelBundle(const fs::path& folder, const std::string& compiled,
                                                                    const std::string& uncompiled) const {
    std::error_code ec;
    if (fs::exists(folder / compiled, ec)) return folder / compiled;
    if (!fs::exists(folder / uncompiled, ec)) {
        throw ASRError::processingFailed("Could not find " + compiled + " or " + uncompiled + " in " + folder.string());
    }
    const fs::path cache = folder / (stem(compiled) + ".mlmodelc");
    if (fs::exists(cache, ec)) return cache;
    logger_.info("Compiling " + uncompiled + " to .mlmodelc (first run only)...");
    const fs::path temporary = MLModel::compileModel(folder / uncompiled);
    std::error_code move;
    if (fs::exists(cache, ec)) fs::remove_all(cache, move);
    if (!move) fs::rename(temporary, cache, move);
    if (move == std::errc::cross_device_link) {
        // The temporary folder is on another file system: copy beside the cache place, then
        // rename, so a half-copied bundle is never found there.
        move.clear();
        const fs::path staging = folder / ("." + stem(compiled) + ".mlmodelc.partial");
        fs::remove_all(staging, ec);
        fs::copy(temporary, staging, fs::copy_options::recursive, move);
        if (!move) fs::rename(staging, cache, move);
        if (move) fs::remove_all(staging, ec);
        if (!move) fs::remove_all(temporary, ec);
    }
    if (!move) {
        // The compiler's own temporary folder is empty once the bundle moved out of it.
        fs::remove(temporary.parent_path(), ec);
        return cache;
    }
    logger_.warning("Could not cache compiled model next to .mlpackage (" + move.message() + "); using temp path.");
    // Removed once the model is loaded from it, so no compiled copy is left in the temporary folder.
    temporaryBundles_.push_back(temporary);
    return temporary;
}

std::optional<fs::path> StreamingNemotronMultilingualAsrManager::locateOptionalModelBundle(
    const fs::path& folder, const std::string& compiled, const std::string& uncompiled) const {
    std::error_code ec;
    if (!fs::exists(folder / compiled, ec) && !fs::exists(folder / uncompiled, ec)) return std::nullopt;
    return locateModelBundle(folder, compiled, uncompiled);
}

void StreamingNemotronMultilingualAsrManager::loadModels(const fs::path& modelFolder) {
    std::lock_guard lock(mutex_);
    try {
        loadModelsLocked(modelFolder);
    } catch (...) {
        // A model refused part way leaves no half-loaded set that could still decode.
        s_.models = NemotronMultilingualModels{};
        s_.decode.encoderState.reset();
        throw;
    }
}

void StreamingNemotronMultilingualAsrManager::loadModelsLocked(const fs::path& folder) {
    logger_.info("Loading Nemotron multilingual CoreML models from " + folder.string() + "...");
    modelDirectory_ = folder;
    readMetadata(folder);
    auto& m = s_.models;
    m.melExtractor = NemotronMelExtractor::make(static_cast<int>(s_.config.melFeatures));
    m.prefetchMelExtractor = NemotronMelExtractor::make(static_cast<int>(s_.config.melFeatures));
    loadModelBundles(folder);
    logSpeculationChoice();

    m.tokenizer = std::make_shared<const NemotronMultilingualTokenizer>(folder / "tokenizer.json",
                                                                        s_.config.langTagTokenIds);
    requireUsableSet(m, s_.config, folder);
    rebuildVocabularyBias();
    resetStates();

    makeStepResources();

    warmupModels();
    logger_.info("Nemotron multilingual models loaded successfully (" + std::to_string(s_.config.chunkMs) +
                 "ms chunks).");
}

void StreamingNemotronMultilingualAsrManager::readMetadata(const fs::path& folder) {
    const fs::path metadata = folder / "metadata.json";
    if (!fs::exists(metadata)) {
        throw ASRError::processingFailed("metadata.json not found at " + metadata.string() +
                                         ". The multilingual variant requires it for prompt_dictionary and "
                                         "lang_tag_token_ids.");
    }
    NemotronMultilingualStreamingConfig read(metadata);
    NemotronModelCheck::requireValidMetadata(read.validate());

    // Nothing of an earlier folder stays: no model, no stateful-encoder state, and the fused-model
    // choice looks only at this folder.
    s_.models = NemotronMultilingualModels{};
    s_.decode.encoderState.reset();
    s_.config = std::move(read);
    s_.decode.lastToken = static_cast<std::int32_t>(s_.config.blankIdx);
    // The prompt follows the language that was set; without one it is the folder's default.
    s_.currentPromptId = static_cast<std::int32_t>(s_.config.promptId(s_.currentLanguageCode));
    logger_.info("Loaded multilingual config: " + std::to_string(s_.config.chunkMs) + "ms chunks, vocab=" +
                 std::to_string(s_.config.vocabSize) + ", " + std::to_string(s_.config.numPrompts) +
                 " prompts, default=" + std::to_string(s_.config.defaultPromptId));
}

void StreamingNemotronMultilingualAsrManager::loadModelBundles(const fs::path& folder) {
    auto& m = s_.models;
    auto load = [&](const fs::path& bundle, const MLModelConfiguration& configuration) {
        std::shared_ptr<MLModel> model;
        try {
            model = MLModel::load(bundle, configuration);
        } catch (...) {
            removeTemporaryBundle(bundle);
            throw;
        }
        removeTemporaryBundle(bundle);
        return model;
    };
    auto withOverride = [&](const char* variable) { return computeUnitOverride(variable, mlConfiguration_, logger_); };
    // An optional model: loaded when its folder holds it.
    auto loadOptional = [&](const std::string& name, const MLModelConfiguration& configuration) {
        auto b = locateOptionalModelBundle(folder, name + ".mlmodelc", name + ".mlpackage");
        return b ? load(*b, configuration) : nullptr;
    };

    m.encoder = load(locateModelBundle(folder, "encoder.mlmodelc", "encoder.mlpackage"), withOverride("VOCALITH_ENCODER_CU"));
    if (m.encoder->modelDescription().isStateful()) {
        s_.decode.encoderState = m.encoder->makeState();
        logger_.info("Loaded stateful encoder (MLState cache) \u2014 using ANE-resident cache path");
    }
    m.decoder = loadOptional("decoder", withOverride("VOCALITH_DECODER_CU"));
    m.joint = loadOptional("joint", withOverride("VOCALITH_JOINT_CU"));
    // The inner loop takes the most fused model the folder holds.
    if ((m.decoderJointArgmax = loadOptional("decoder_joint_argmax", withOverride("VOCALITH_DECODERJOINT_CU")))) {
        logger_.info("Loaded decoder_joint_argmax \u2014 using triple-fusion inner-loop path");
    } else if ((m.decoderJointNoEncProj = loadOptional("decoder_joint_noencproj", mlConfiguration_))) {
        logger_.info("Loaded decoder_joint_noencproj \u2014 using B3+B1 inner-loop path");
    } else if ((m.decoderJoint = loadOptional("decoder_joint", mlConfiguration_))) {
        logger_.info("Loaded decoder_joint \u2014 using merged inner-loop path");
    }
    if ((m.jointNoEncProjBatched = loadOptional("joint_noencproj_batched", withOverride("VOCALITH_JOINT_BATCHED_CU")))) {
        logger_.info("Loaded joint_noencproj_batched \u2014 smart speculative-blank path available");
        readBatchedWidth();
    }
}

void StreamingNemotronMultilingualAsrManager::readBatchedWidth() {
    auto& m = s_.models;
    const auto& inputs = m.jointNoEncProjBatched->modelDescription().inputDescriptionsByName;
    auto it = inputs.find("encoder_proj");
    if (it == inputs.end() || !it->second.multiArrayConstraint) return;
    const auto& shape = it->second.multiArrayConstraint->shape;
    if (shape.size() > 1 && shape[1] >= 1) {
        m.jointNoEncProjBatchedK = shape[1];
        logger_.info("Smart-spec K = " + std::to_string(shape[1]) +
                     " (from joint_noencproj_batched encoder_proj input shape)");
    }
}

void StreamingNemotronMultilingualAsrManager::logSpeculationChoice() const {
    const char* spec = std::getenv("VOCALITH_ENABLE_SMART_SPECULATIVE");
    const std::string specValue = spec ? spec : "";
    const bool specOff = spec && (text::lowercasedASCII(specValue) == "0" ||
                                  text::lowercasedASCII(specValue) == "false" ||
                                  text::lowercasedASCII(specValue) == "no");
    if (specOff) {
        logger_.info("Smart-spec: explicitly disabled via VOCALITH_ENABLE_SMART_SPECULATIVE=" + specValue);
    } else if (!s_.models.jointNoEncProjBatched) {
        const std::string line = "Smart-spec: assets missing (joint_noencproj_batched.mlpackage); falling back to legacy inner loop";
        if (spec) logger_.warning(line);
        else logger_.info(line);
    } else {
        logger_.info("Smart-spec: enabled (default-on; assets present; K=" +
                     std::to_string(s_.models.jointNoEncProjBatchedK) + ")");
    }
}

void StreamingNemotronMultilingualAsrManager::makeStepResources() {
    auto& m = s_.models;
    m.encoderPredictionOptions = makePredictionOptions(m.encoder.get());
    m.decoderPredictionOptions = makePredictionOptions(m.decoder.get());
    m.jointPredictionOptions = makePredictionOptions(m.joint.get());
    m.decoderJointPredictionOptions = makePredictionOptions(m.decoderJoint.get());
    m.decoderJointArgmaxPredictionOptions = makePredictionOptions(m.decoderJointArgmax.get());
    m.decoderJointNoEncProjPredictionOptions = makePredictionOptions(m.decoderJointNoEncProj.get());
    m.jointNoEncProjBatchedPredictionOptions = makePredictionOptions(m.jointNoEncProjBatched.get());

    try {
        m.encoderStepBuf = zeros({1, s_.config.encoderDim, 1});
        m.encoderProjStepBuf = zeros({1, 1, 640});
    } catch (const std::exception&) {
        m.encoderStepBuf.reset();
        m.encoderProjStepBuf.reset();
    }
    try {
        m.tokenInputBuf = zeros({1, 1}, MLMultiArrayDataType::int32);
        m.tokenLenBuf = int32Value(1, {1});
    } catch (const std::exception&) {
    }
}

void StreamingNemotronMultilingualAsrManager::warmupModels() {
    auto& m = s_.models;
    auto& d = s_.decode;
    if (!m.encoder || !d.cacheChannel || !d.cacheTime || !d.cacheLen || !d.hState || !d.cState) return;
    const auto& c = s_.config;
    auto run = [](const MLModel& model, const std::map<std::string, MLMultiArrayPtr>& inputs,
                  const platform::coreml::MLPredictionOptions& options = {}) {
        try {
            model.prediction(MLDictionaryFeatureProvider(inputs), options);
        } catch (const std::exception&) {
            // A model that rejects neutral inputs is simply not warmed.
        }
    };
    try {
        run(*m.encoder, {{"mel", zeros({1, c.melFeatures, c.totalMelFrames})},
                         {"mel_length", int32Value(c.totalMelFrames, {1})},
                         {"cache_channel", d.cacheChannel},
                         {"cache_time", d.cacheTime},
                         {"cache_len", d.cacheLen},
                         {"prompt_id", int32Value(s_.currentPromptId, {1})}});
    } catch (const std::exception&) {
    }
    MLMultiArrayPtr token, tokenLength, frame;
    try {
        token = int32Value(c.blankIdx, {1, 1});
        tokenLength = int32Value(1, {1});
        frame = zeros({1, c.encoderDim, 1});
    } catch (const std::exception&) {
        return;
    }
    const std::map<std::string, MLMultiArrayPtr> step{
        {"token", token}, {"token_length", tokenLength}, {"h_in", d.hState}, {"c_in", d.cState}, {"encoder", frame}};
    if (m.decoderJointArgmax) {
        run(*m.decoderJointArgmax, step);
    } else if (m.decoderJoint) {
        run(*m.decoderJoint, step);
    } else if (m.decoder && m.joint) {
        run(*m.decoder, {{"token", token}, {"token_length", tokenLength}, {"h_in", d.hState}, {"c_in", d.cState}});
        try {
            run(*m.joint, {{"encoder", frame}, {"decoder", zeros({1, 640, 1})}});
        } catch (const std::exception&) {
        }
    }
    if (m.jointNoEncProjBatched) {
        try {
            run(*m.jointNoEncProjBatched,
                {{"encoder_proj", zeros({1, m.jointNoEncProjBatchedK, 640})}, {"decoder", zeros({1, 640, 1})}},
                m.jointNoEncProjBatchedPredictionOptions.value_or(platform::coreml::MLPredictionOptions{}));
        } catch (const std::exception&) {
        }
    }
    logger_.info("Model warm-up complete");
}

}  // namespace vocalith
