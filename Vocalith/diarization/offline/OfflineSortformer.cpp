#include "diarization/offline/OfflineSortformer.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "coreml/CheckedValues.hpp"
#include "coreml/MLModel.hpp"
#include "coreml/ModelOutput.hpp"
#include "diarization/DiarizerError.hpp"
#include "diarization/ModelLoading.hpp"
#include "diarization/SortformerError.hpp"
#include "diarization/SortformerSpeakerStitcher.hpp"
#include "diarization/offline/ProfilingLog.hpp"
#include "runtime/ANEMemoryOptimizer.hpp"
#include "runtime/AudioConverter.hpp"
#include "runtime/AudioMelSpectrogram.hpp"
#include "runtime/CompiledModelCopy.hpp"
#include "runtime/ZeroCopyDiarizerFeatureProvider.hpp"

namespace vocalith {

namespace fs = std::filesystem;
using platform::coreml::MLFeatureValue;
using platform::coreml::MLMultiArrayDataType;
using diarizer_models::secondsSince;

namespace {

const AppLogger& modelsLogger() {
    static const AppLogger instance("OfflineSortformerModels");
    return instance;
}

}  // namespace

OfflineSortformerModels::OfflineSortformerModels(OfflineSortformerConfig config_,
                                                 std::shared_ptr<const platform::coreml::MLModel> main,
                                                 double compilationDuration_)
    : mainModel(std::move(main)), compilationDuration(compilationDuration_), config(config_) {
    // The predictions must be declared and are read as rows of numSpeakers: a model lacking them or
    // declaring another width is refused here.
    try {
        platform::coreml::requireOutputDimension(mainModel->modelDescription(), "Sortformer", "speaker_preds", 2,
                                                 config.numSpeakers, "numSpeakers");
    } catch (const platform::coreml::ModelOutputError& e) {
        throw SortformerError::modelLoadFailed(e.what());
    }
    ANEMemoryOptimizer pool;
    melArray = pool.createAlignedArray({1, config.melFeatures, config.windowMelFrames()}, MLMultiArrayDataType::float32);
    melLengthArray = pool.createAlignedArray({1}, MLMultiArrayDataType::int32);
}

std::vector<float> OfflineSortformerModels::runOffline(const std::vector<float>& mel, std::int64_t validMelFrames) const {
    const std::int64_t windowMelFrames = config.windowMelFrames(), bands = config.melFeatures;  // M
    const std::int64_t frameCount = std::clamp<std::int64_t>(
        std::min(validMelFrames, static_cast<std::int64_t>(mel.size()) / std::max<std::int64_t>(bands, 1)), 0,
        windowMelFrames);
    float* base = melArray->mutableData<float>();
    const std::int64_t bandStride = melArray->strides()[1];
    for (std::int64_t band = 0; band < bands; ++band) {
        float* row = base + band * bandStride;
        for (std::int64_t frame = 0; frame < frameCount; ++frame)
            row[frame] = mel[static_cast<std::size_t>(frame * bands + band)];
        std::fill(row + frameCount, row + windowMelFrames, 0.0f);
    }
    melLengthArray->mutableData<std::int32_t>()[0] = static_cast<std::int32_t>(frameCount);
    ZeroCopyDiarizerFeatureProvider input({{"mel", MLFeatureValue::fromMultiArray(melArray)},
                                           {"mel_length", MLFeatureValue::fromMultiArray(melLengthArray)}});
    auto output = mainModel->prediction(input);
    auto preds = output->multiArrayValue("speaker_preds");
    if (!preds) throw SortformerError::inferenceFailed("Missing speaker_preds");
    try {
        auto values = platform::coreml::ModelOutput(preds, "Sortformer", "speaker_preds")
                          .values<float>({1, platform::coreml::atLeast(config.windowOutputFrames), config.numSpeakers},
                                         platform::coreml::Finite::required)
                          .dense();
        // Speaker activities are probabilities; a value past [0, 1] is the model's failure.
        platform::coreml::requireWithin(values, 0.0f, 1.0f, "Sortformer", "speaker_preds", "speaker probability");
        return values;
    } catch (const platform::coreml::ModelOutputError& e) {
        throw SortformerError::inferenceFailed(e.what());
    }
}

OfflineSortformerModels OfflineSortformerModels::load(const OfflineSortformerConfig& config, const fs::path& modelPath,
                                                      platform::coreml::MLComputeUnits computeUnits) {
    const auto start = std::chrono::steady_clock::now();
    platform::coreml::MLModelConfiguration configuration;
    configuration.computeUnits = computeUnits;
    std::shared_ptr<const platform::coreml::MLModel> model =
        modelPath.extension() != ".mlmodelc" ? loadCompiledCopy(modelPath, configuration)
                                             : platform::coreml::MLModel::load(modelPath, configuration);
    const double elapsed = secondsSince(start);
    modelsLogger().info("Loaded offline Sortformer model in " + formatNumber("%.2f", elapsed) + "s (computeUnits=" +
                        std::to_string(platform::coreml::rawValue(computeUnits)) + ")");
    return OfflineSortformerModels(config, std::move(model), elapsed);
}

OfflineSortformerModels OfflineSortformerModels::loadFromHuggingFace(const OfflineSortformerConfig& config,
                                                                     const std::optional<fs::path>& cacheDirectory,
                                                                     platform::coreml::MLComputeUnits computeUnits,
                                                                     const ProgressHandler& progressHandler) {
    const auto start = std::chrono::steady_clock::now();
    const fs::path folder = diarizer_models::modelsRoot(cacheDirectory);
    const std::string bundle = ModelNames::Sortformer::offlineBundle(config.precision);
    modelsLogger().info("Downloading offline Sortformer model: " + bundle + "...");
    auto model = diarizer_models::loadHubBundle(Repo::sortformer, bundle, folder, computeUnits, progressHandler);
    if (!model) throw SortformerError::modelLoadFailed("Failed to load offline Sortformer model from HuggingFace");
    const double elapsed = secondsSince(start);
    modelsLogger().info("Offline Sortformer model loaded from HuggingFace in " + formatNumber("%.2f", elapsed) + "s");
    return OfflineSortformerModels(config, std::move(model), elapsed);
}

OfflineSortformerDiarizer::OfflineSortformerDiarizer(OfflineSortformerConfig config,
                                                     std::optional<DiarizerTimelineConfig> timelineConfig)
    : logger("OfflineSortformerDiarizer"),
      config_(config),
      timelineConfig_(timelineConfig.value_or(
          DiarizerTimelineConfig::defaultConfig(config.numSpeakers, config.frameDurationSeconds()))),
      melSpectrogram_(std::make_unique<AudioMelSpectrogram>(16000, 128, 512, 160, 400, 0.97f, 0, 5.9604645e-8f,
                                                            AudioMelSpectrogram::LogFloorMode::additive, false)) {}

OfflineSortformerDiarizer::~OfflineSortformerDiarizer() = default;

bool OfflineSortformerDiarizer::isAvailable() const {
    std::lock_guard hold(lock_);
    return models_.has_value();
}

void OfflineSortformerDiarizer::initialize(const fs::path& modelPath, platform::coreml::MLComputeUnits computeUnits) {
    auto models = OfflineSortformerModels::load(config_, modelPath, computeUnits);
    std::lock_guard hold(lock_);
    models_.emplace(std::move(models));
}

void OfflineSortformerDiarizer::initializeFromHuggingFace(platform::coreml::MLComputeUnits computeUnits,
                                                          const ProgressHandler& progressHandler) {
    auto models = OfflineSortformerModels::loadFromHuggingFace(config_, std::nullopt, computeUnits, progressHandler);
    std::lock_guard hold(lock_);
    models_.emplace(std::move(models));
}

void OfflineSortformerDiarizer::initialize(OfflineSortformerModels models) {
    std::lock_guard hold(lock_);
    models_.emplace(std::move(models));
}

std::unique_ptr<DiarizerTimeline> OfflineSortformerDiarizer::processComplete(const fs::path& audioFileURL) {
    const auto samples = AudioConverter(static_cast<double>(config_.sampleRate)).resampleAudioFile(audioFileURL);
    return processComplete(samples, std::nullopt);
}

std::unique_ptr<DiarizerTimeline> OfflineSortformerDiarizer::processComplete(const std::vector<float>& input,
                                                                             std::optional<double> sourceSampleRate) {
    std::lock_guard hold(lock_);
    if (!models_) throw SortformerError::notInitialized();
    std::vector<float> resampled;
    const std::vector<float>* samples = &input;
    if (sourceSampleRate && *sourceSampleRate != static_cast<double>(config_.sampleRate)) {
        resampled = AudioConverter(static_cast<double>(config_.sampleRate)).resample(input, *sourceSampleRate);
        samples = &resampled;
    }
    auto timeline = std::make_unique<DiarizerTimeline>(timelineConfig_);
    if (samples->empty()) return timeline;
    const auto features = melSpectrogram_->computeFlatTransposed(*samples, 0.0f, AudioMelSpectrogram::PaddingMode::center);
    const std::int64_t melFrames = features.melLength;  // N
    if (melFrames < 1) return timeline;

    const std::int64_t windowFrames = config_.windowOutputFrames;                                             // B
    const std::int64_t subsampling = config_.subsamplingFactor;                                               // C
    const std::int64_t speakers = config_.numSpeakers;                                                        // S
    const std::int64_t windowMelFrames = config_.windowMelFrames(), bands = config_.melFeatures;              // M
    const std::int64_t overlap = std::clamp<std::int64_t>(config_.overlapOutputFrames, 0, windowFrames - 1);  // E
    const std::int64_t step = (windowFrames - overlap) * subsampling;
    const std::int64_t outputFrames = (melFrames + subsampling - 1) / subsampling;  // T
    std::vector<float> global(static_cast<std::size_t>(outputFrames * speakers), 0.0f);
    std::vector<bool> filled(static_cast<std::size_t>(outputFrames), false);
    std::int64_t windows = 0;
    for (std::int64_t start = 0, i = 0; start < melFrames; start += step, ++i) {          // q
        const std::int64_t heldMelFrames = std::min(melFrames - start, windowMelFrames);  // H
        const std::vector<float> slice(features.mel.begin() + start * bands,
                                       features.mel.begin() + (start + heldMelFrames) * bands);
        const auto window = models_->runOffline(slice, heldMelFrames);
        const std::int64_t validFrames = std::min((heldMelFrames + subsampling - 1) / subsampling, windowFrames);  // w
        const std::int64_t firstFrame = start / subsampling;                                                       // J
        std::vector<std::int64_t> order(static_cast<std::size_t>(speakers));
        for (std::int64_t slot = 0; slot < speakers; ++slot) order[slot] = slot;
        if (i > 0 && std::min(windowFrames - 1, config_.overlapOutputFrames) >= 1) {
            const std::int64_t sharedFrames = std::min({outputFrames - firstFrame, validFrames, overlap});  // K
            if (sharedFrames >= 1) {
                const std::vector<float> globalShared(global.begin() + firstFrame * speakers,
                                                      global.begin() + (firstFrame + sharedFrames) * speakers);
                const std::vector<float> windowShared(window.begin(), window.begin() + sharedFrames * speakers);
                order = SortformerSpeakerStitcher::alignment(globalShared, windowShared, sharedFrames, speakers);
            }
        }
        for (std::int64_t k = 0; k < validFrames && firstFrame + k < outputFrames; ++k) {
            const std::int64_t gf = firstFrame + k;
            for (std::int64_t slot = 0; slot < speakers; ++slot) {
                float& cell = global[gf * speakers + order[slot]];
                const float value = window[k * speakers + slot];
                cell = filled[gf] ? (cell + value) * 0.5f : value;
            }
            filled[gf] = true;
        }
        windows = i + 1;
        if (melFrames - start < windowMelFrames) break;
    }
    logger.info("Offline diarization: " + std::to_string(windows) + " window(s), " + std::to_string(outputFrames) +
                " frames");
    timeline->rebuild(global, {}, false, true);
    return timeline;
}

}  // namespace vocalith
