#include "diarization/lseend/LSEENDModel.hpp"

#include "coreml/CheckedValues.hpp"
#include "coreml/ModelOutput.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "coreml/MLModel.hpp"
#include "coreml/MLModelError.hpp"
#include "diarization/ModelLoading.hpp"
#include "diarization/lseend/LSEENDError.hpp"
#include "models/ModelHub.hpp"
#include "runtime/ANEMemoryOptimizer.hpp"
#include "runtime/AppLogger.hpp"

namespace vocalith {

namespace fs = std::filesystem;
using platform::coreml::MLFeatureValue;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using platform::coreml::MLMultiArrayPtr;

namespace {

const AppLogger& logger() {
    static const AppLogger instance("LS-EEND Model");
    return instance;
}

MLMultiArrayPtr aligned(const platform::coreml::Shape& shape) {
    ANEMemoryOptimizer pool;
    return pool.createAlignedArray(shape, MLMultiArrayDataType::float32);
}

void zero(MLMultiArray& a) {
    auto bytes = a.mutableStorageBytes();
    std::fill(bytes.begin(), bytes.end(), std::byte{0});
}

// A state array holds what the last prediction wrote into it, so it is read like any output: the
// copy must have the destination's shape, and a dense Float32 source is copied without a buffer.
void copyArray(const MLMultiArrayPtr& from, MLMultiArray& to) {
    try {
        static const platform::coreml::OutputName name("LS-EEND", "state");
        const platform::coreml::ModelOutput state(from, name);
        if (state.shape() != to.shape()) {
            std::vector<platform::coreml::DimRule> rules(to.shape().begin(), to.shape().end());
            state.require(rules);
        }
        const auto values = state.values<float>();
        if (to.dataType() != MLMultiArrayDataType::float32) {
            for (std::int64_t i = 0; i < values.count(); ++i) to.setValue(i, values.flat(i));
        } else if (to.isContiguous()) {
            values.copyRange(0, values.count(), to.mutableData<float>());
        } else if (values.isDense()) {
            to.assignFromDense(values.contiguous().data());
        } else {
            to.assignFromDense(values.dense().data());
        }
    } catch (const platform::coreml::ModelOutputError& e) {
        throw LSEENDError::invalidInputSize(e.what());
    }
}

}  // namespace

LSEENDState::LSEENDState(const LSEENDMetadata& m)
    : encRetKv(aligned({m.encNLayers, 1, m.nHeads, m.headDim(), m.headDim()})),
      encRetScale(aligned({m.encNLayers, 1})),
      encConvCache(aligned({m.encNLayers, 1, m.convKernelSize, m.nUnits})),
      cnnWindow(aligned({1, m.nUnits, 2 * m.convDelay})),
      decRetKv(aligned({m.decNLayers, m.maxNspks, m.nHeads, m.headDim(), m.headDim()})),
      decRetScale(aligned({m.decNLayers, 1})) {
    reset();
}

LSEENDState::LSEENDState(MLMultiArrayPtr encRetKv, MLMultiArrayPtr encRetScale, MLMultiArrayPtr encConvCache,
                         MLMultiArrayPtr cnnWindow, MLMultiArrayPtr decRetKv, MLMultiArrayPtr decRetScale)
    : encRetKv(std::move(encRetKv)),
      encRetScale(std::move(encRetScale)),
      encConvCache(std::move(encConvCache)),
      cnnWindow(std::move(cnnWindow)),
      decRetKv(std::move(decRetKv)),
      decRetScale(std::move(decRetScale)) {}

LSEENDState LSEENDState::copy() const {
    auto dup = [](const MLMultiArrayPtr& a) {
        ANEMemoryOptimizer pool;
        auto out = pool.createAlignedArray(a->shape(), a->dataType());
        copyArray(a, *out);
        return out;
    };
    return LSEENDState(dup(encRetKv), dup(encRetScale), dup(encConvCache), dup(cnnWindow), dup(decRetKv),
                       dup(decRetScale));
}

void LSEENDState::copy(LSEENDState& to) const {
    copyArray(encRetKv, *to.encRetKv);
    copyArray(encRetScale, *to.encRetScale);
    copyArray(encConvCache, *to.encConvCache);
    copyArray(cnnWindow, *to.cnnWindow);
    copyArray(decRetKv, *to.decRetKv);
    copyArray(decRetScale, *to.decRetScale);
}

void LSEENDState::reset() {
    for (auto* a : {&encRetKv, &encRetScale, &encConvCache, &cnnWindow, &decRetKv, &decRetScale}) zero(**a);
}

LSEENDInput::LSEENDInput(const LSEENDMetadata& m, std::optional<LSEENDState> state)
    : state_(state ? std::move(*state) : LSEENDState(m)),
      next_(m),
      melFeatures_(MLMultiArray::make({1, m.melFrames(), m.nMels}, MLMultiArrayDataType::float32)),
      decoderMask_(MLMultiArray::make({m.chunkSize}, MLMultiArrayDataType::float32)),
      outputProbs_(aligned({1, m.chunkSize, m.maxSpeakers})) {
    registerBackings();
}

void LSEENDInput::registerBackings() {
    auto& b = predictionOptions_.outputBackings;
    b["probs"] = outputProbs_;
    b["enc_kv_new"] = next_.encRetKv;
    b["enc_scale_new"] = next_.encRetScale;
    b["enc_conv_cache_new"] = next_.encConvCache;
    b["cnn_window_new"] = next_.cnnWindow;
    b["dec_kv_new"] = next_.decRetKv;
    b["dec_scale_new"] = next_.decRetScale;
}

void LSEENDInput::setState(LSEENDState state) {
    state_ = std::move(state);
    // The write side must never be the adopted arrays themselves.
    if (next_.encRetKv == state_.encRetKv) next_ = state_.copy();
    registerBackings();
}

void LSEENDInput::resetState() { state_.reset(); }

void LSEENDInput::swapState() {
    std::swap(state_, next_);
    registerBackings();
}

void LSEENDInput::loadInputs(std::span<const float> mel, std::span<const float> mask,
                             std::optional<std::int64_t> warmupFrames) {
    auto check = [](std::size_t given, const MLMultiArray& a) {
        if (static_cast<std::int64_t>(given) != a.count())
            throw LSEENDError::invalidInputSize("Input size mismatch: new=" + std::to_string(given) +
                                                " expected=" + std::to_string(a.count()));
    };
    check(mask.size(), *decoderMask_);
    decoderMask_->assignFromDense(mask.data());
    check(mel.size(), *melFeatures_);
    melFeatures_->assignFromDense(mel.data());
    warmupFrames_ = warmupFrames ? *warmupFrames
                                 : static_cast<std::int64_t>(std::count_if(mask.begin(), mask.end(),
                                                                           [](float v) { return v == 0.0f; }));
}

std::set<std::string> LSEENDInput::featureNames() const {
    return {"features", "enc_kv", "enc_scale", "enc_conv_cache", "cnn_window", "dec_kv", "dec_scale", "valid_mask"};
}

std::optional<MLFeatureValue> LSEENDInput::featureValue(const std::string& name) const {
    const MLMultiArrayPtr* a = nullptr;
    if (name == "features") a = &melFeatures_;
    else if (name == "valid_mask") a = &decoderMask_;
    else if (name == "enc_kv") a = &state_.encRetKv;
    else if (name == "enc_scale") a = &state_.encRetScale;
    else if (name == "enc_conv_cache") a = &state_.encConvCache;
    else if (name == "cnn_window") a = &state_.cnnWindow;
    else if (name == "dec_kv") a = &state_.decRetKv;
    else if (name == "dec_scale") a = &state_.decRetScale;
    if (!a) return std::nullopt;
    return MLFeatureValue::fromMultiArray(*a);
}

std::unique_ptr<LSEENDModel> LSEENDModel::loadFromHuggingFace(ModelNames::LSEEND::Variant variant,
                                                              ModelNames::LSEEND::StepSize stepSize,
                                                              const std::optional<fs::path>& cacheDirectory,
                                                              platform::coreml::MLComputeUnits computeUnits,
                                                              const ProgressHandler& progressHandler) {
    const fs::path base = diarizer_models::modelsRoot(cacheDirectory);
    fs::create_directories(base);
    const Repo repo = ModelNames::LSEEND::repo(variant);
    const fs::path repoFolder = base / std::string(folderName(repo));
    const std::string file = ModelNames::LSEEND::fileName(variant, stepSize);
    const auto sub = subPath(repo);
    const std::string relative = sub ? std::string(*sub) + "/" + file : file;
    const fs::path modelPath = repoFolder / relative;
    std::error_code ec;
    if (!fs::exists(modelPath, ec)) {
        logger().info("Models not found in cache at " + modelPath.string() + "; downloading " + relative + "\u2026");
        ModelHub::downloadSubdirectory(repo, relative, repoFolder, DownloadConfig::defaultConfig(), progressHandler);
    }
    if (!fs::exists(modelPath, ec))
        throw LSEENDError::initializationFailed("HF download completed but mlmodelc missing at " + modelPath.string() +
                                                ". Expected HF path: " + file);
    return std::make_unique<LSEENDModel>(modelPath, computeUnits);
}

LSEENDModel::LSEENDModel(const fs::path& modelURL, platform::coreml::MLComputeUnits computeUnits) {
    platform::coreml::MLModelConfiguration configuration;
    configuration.computeUnits = computeUnits;
    model_ = platform::coreml::MLModel::load(modelURL, configuration);
    const auto& meta = model_->modelDescription().metadata;
    auto it = meta.find("config");
    if (it == meta.end()) throw LSEENDError::initializationFailed("No `config` found in model metadata");
    metadata_ = LSEENDMetadata::fromJSON(it->second);
    // The probabilities are read by the metadata's sizes: the model must give them in that shape.
    try {
        platform::coreml::requireOutputDimension(model_->modelDescription(), "LS-EEND", "probs", 1, metadata_.chunkSize,
                                                 "config.chunkSize");
        platform::coreml::requireOutputDimension(model_->modelDescription(), "LS-EEND", "probs", 2, metadata_.maxSpeakers,
                                                 "config.maxSpeakers");
        platform::coreml::requireFloatingOutput(model_->modelDescription(), "LS-EEND", "probs");
    } catch (const platform::coreml::ModelOutputError& e) {
        throw LSEENDError::initializationFailed(e.what());
    }
}

LSEENDModel::~LSEENDModel() = default;

std::vector<float> LSEENDModel::predict(LSEENDInput& input) {
    std::lock_guard hold(lock_);
    try {
        model_->prediction(input, input.predictionOptions());
    } catch (const platform::coreml::MLModelError& error) {
        // A model whose outputs do not fit the metadata's backings fails here.
        throw LSEENDError::inferenceFailed(error.what());
    }
    input.swapState();
    const std::int64_t warmup = std::max<std::int64_t>(0, input.warmupFrames());
    const std::int64_t valid = metadata_.chunkSize - warmup, speakers = metadata_.maxSpeakers;
    if (valid < 1 || speakers < 1) return {};
    std::vector<float> out(static_cast<std::size_t>(valid * speakers));
    try {
        static const platform::coreml::OutputName name("LS-EEND", "probs");
        const platform::coreml::ModelOutput probs(input.outputProbs(), name);
        const auto values =
            probs.values<float>({1, platform::coreml::atLeast(warmup + valid), platform::coreml::atLeast(speakers)},
                                platform::coreml::Finite::required);
        for (std::int64_t frame = 0; frame < valid; ++frame)
            values.copyLine({0, warmup + frame, 0}, 2, speakers, out.data() + frame * speakers);
        // Speaker activities are probabilities; a value past [0, 1] is the model's failure.
        platform::coreml::requireWithin(out, 0.0f, 1.0f, "LS-EEND", "probs", "speaker probability");
    } catch (const platform::coreml::ModelOutputError& error) {
        throw LSEENDError::inferenceFailed(error.what());
    }
    return out;
}

}  // namespace vocalith
