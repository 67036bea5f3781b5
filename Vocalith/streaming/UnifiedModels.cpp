#include "streaming/UnifiedModels.hpp"

#include "asr/NumericCast.hpp"

#include <algorithm>

#include "asr/ASRError.hpp"
#include "models/DownloadConfig.hpp"
#include "models/ModelHub.hpp"
#include "models/RecognitionModelNames.hpp"
#include "runtime/MLModelConfigurationUtils.hpp"
#include "streaming/UnifiedFeatureProviders.hpp"

namespace vocalith {

using platform::coreml::MLComputeUnits;
using platform::coreml::MLModel;
using platform::coreml::MLModelConfiguration;

void UnifiedModels::clear() {
    encoder.reset();
    decoder.reset();
    jointDecision.reset();
    rnntDecoder.reset();
    tokenizer.reset();
    melExtractor.reset();
}

void UnifiedModels::load(const std::filesystem::path& folder, const LoadSpec& spec, const AppLogger& logger) {
    logger.info(spec.loadingText + folder.string() + "...");
    MLModelConfiguration cpuOnly;
    cpuOnly.computeUnits = MLComputeUnits::cpuOnly;
    MLModelConfiguration encoderConfiguration = spec.configuration;
    if (spec.precision == UnifiedEncoderPrecision::int8 && spec.configuration.computeUnits == MLComputeUnits::all) {
        encoderConfiguration = MLModelConfiguration{};
        encoderConfiguration.computeUnits = MLComputeUnits::cpuAndNeuralEngine;
    }

    try {
        encoder = MLModel::load(folder / spec.encoderFile, encoderConfiguration);
    } catch (const std::exception& error) {
        if (spec.precision == UnifiedEncoderPrecision::int8) {
            logger.error(
                "int8 unified encoder failed to load. On some A-series chips (A16 verified) it cannot build an "
                "execution plan on any compute unit even from an intact download \u2014 retry with "
                "encoderPrecision: .fp16. Underlying error: " +
                std::string(error.what()));
            // The hub has checked the bundle's files for completeness: fetching the same bytes
            // again cannot help, so the cache stays. A bundle that is not there at all can.
            std::error_code ec;
            if (std::filesystem::exists(folder / spec.encoderFile / "model.onnx", ec)) {
                throw UnifiedEncoderPlanError(error.what());
            }
        }
        throw;
    }
    decoder = MLModel::load(folder / "parakeet_unified_decoder.mlmodelc", cpuOnly);
    jointDecision = MLModel::load(folder / "parakeet_unified_joint_decision_single_step.mlmodelc", cpuOnly);
    // The mel features and the zero states are made to the configuration's sizes.
    try {
        using platform::coreml::requireInputDimension;
        requireInputDimension(encoder->modelDescription(), "Unified encoder", "mel", 1, spec.config.melFeatures,
                              "melFeatures");
        for (const char* state : {"h_in", "c_in"}) {
            requireInputDimension(decoder->modelDescription(), "Unified decoder", state, 0, spec.config.decoderLayers,
                                  "decoderLayers");
            requireInputDimension(decoder->modelDescription(), "Unified decoder", state, 2, spec.config.decoderHidden,
                                  "decoderHidden");
        }
    } catch (const platform::coreml::ModelOutputError& e) {
        throw ASRError::processingFailed(e.what());
    }
    tokenizer.emplace(folder / "vocab.json");
    rnntDecoder.emplace(decoder, jointDecision, spec.config);
    melExtractor.emplace(static_cast<int>(spec.config.melFeatures), spec.melWindowSamples);
    logger.info(spec.loadedText);
}

void UnifiedModels::loadWithRecovery(std::optional<std::filesystem::path> to, const std::string& encoderFile,
                                     const std::optional<std::string>& variant, const ProgressHandler& progressHandler,
                                     const std::function<void(const std::filesystem::path&)>& loadFolder) {
    const auto root = to.value_or(defaultUnifiedModelsRoot());
    const auto folder = root / "parakeet-unified-en-0.6b";
    ModelHub::Names required{encoderFile, std::string(ModelNames::ParakeetUnified::decoderFile),
                             std::string(ModelNames::ParakeetUnified::jointDecisionFile),
                             std::string(ModelNames::ParakeetUnified::vocab)};
    ModelHub::loadWithRecovery<void>(Repo::parakeetUnified, root, required, variant, DownloadConfig::defaultConfig(),
                                     progressHandler, [&] { loadFolder(folder); });
}

UnifiedEncoderOutput encodeUnifiedWindow(const UnifiedModels& models, const std::vector<float>& samples,
                                         std::int64_t from, std::int64_t count, std::int64_t windowSamples) {
    std::vector<float> window(static_cast<std::size_t>(windowSamples), 0.0f);
    count = std::min<std::int64_t>(count, static_cast<std::int64_t>(window.size()));
    std::copy_n(samples.begin() + from, count, window.begin());
    const auto features = models.melExtractor->features(window, count);
    return runUnifiedEncoder(*models.encoder, features);
}

UnifiedEncoderOutput runUnifiedEncoder(const MLModel& encoder, const UnifiedMelExtractor::Features& features) {
    UnifiedEncoderFeatureProvider input(features.mel, features.length);
    auto out = encoder.prediction(input, platform::coreml::MLPredictionOptions{});
    auto encoded = out->multiArrayValue("encoder");
    auto length = out->multiArrayValue("encoder_length");
    if (!encoded || !length || length->count() < 1) {
        throw ASRError::processingFailed("Unified encoder failed to produce output");
    }
    const std::int64_t frames = encoded->shape().size() > 2 ? encoded->shape()[2] : 0;
    static const platform::coreml::OutputName lengthName("Unified encoder", "encoder_length");
    return {encoded, std::min<std::int64_t>(frames, modelInteger(length, lengthName))};
}

MLModelConfiguration defaultUnifiedConfiguration() {
    MLModelConfiguration configuration;
    configuration.allowLowPrecisionAccumulationOnGPU = true;
    configuration.computeUnits = MLComputeUnits::cpuAndNeuralEngine;
    return configuration;
}

std::filesystem::path defaultUnifiedModelsRoot() {
    return MLModelConfigurationUtils::applicationSupportDirectory() / "Vocalith" / "Models";
}

}  // namespace vocalith
