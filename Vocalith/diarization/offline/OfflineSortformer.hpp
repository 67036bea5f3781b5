#pragma once
// The Sortformer model run offline over a whole recording: log-mel features once, overlapping
// windows of 3072 mel frames, the speaker slots of each window matched to the slots before it,
// the probabilities merged into one matrix and turned into segments by a diarizer timeline.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "coreml/MLModelConfiguration.hpp"
#include "coreml/MLMultiArray.hpp"
#include "diarization/online/DiarizerTimeline.hpp"
#include "models/DiarizationModelNames.hpp"
#include "models/DownloadProgress.hpp"
#include "runtime/AppLogger.hpp"

namespace platform::coreml {
class MLModel;
}

namespace vocalith {

class AudioMelSpectrogram;

struct OfflineSortformerConfig {
    explicit OfflineSortformerConfig(ModelNames::Sortformer::ModelPrecision precision = ModelNames::Sortformer::ModelPrecision::fp16,
                                     std::int64_t overlapOutputFrames = 100)
        : precision(precision), overlapOutputFrames(overlapOutputFrames) {}
    static OfflineSortformerConfig offlineV2_1() { return OfflineSortformerConfig(); }

    float frameDurationSeconds() const {
        return static_cast<float>(subsamplingFactor) * static_cast<float>(melStride) / static_cast<float>(sampleRate);
    }
    std::int64_t windowMelFrames() const { return windowOutputFrames * subsamplingFactor; }

    ModelNames::Sortformer::ModelPrecision precision;
    std::int64_t windowOutputFrames = 384;
    std::int64_t subsamplingFactor = 8;
    std::int64_t numSpeakers = 4;
    std::int64_t melFeatures = 128;
    std::int64_t sampleRate = 16000;
    std::int64_t melWindow = 400;
    std::int64_t melStride = 160;
    std::int64_t overlapOutputFrames;
};

// The loaded model with its two reusable input arrays; copies share both.
struct OfflineSortformerModels {
    // Throws DiarizerError::memoryAllocationFailed when the arrays cannot be made.
    OfflineSortformerModels(OfflineSortformerConfig config, std::shared_ptr<const platform::coreml::MLModel> main,
                            double compilationDuration);

    // The model's "speaker_preds" for up to one window of frame-major mel frames. Throws
    // SortformerError::inferenceFailed for a missing, non-float or short output.
    std::vector<float> runOffline(const std::vector<float>& melTimeMajor, std::int64_t validMelFrames) const;

    static OfflineSortformerModels load(const OfflineSortformerConfig& config, const std::filesystem::path& modelPath,
                                        platform::coreml::MLComputeUnits computeUnits);
    static OfflineSortformerModels loadFromHuggingFace(const OfflineSortformerConfig& config,
                                                       const std::optional<std::filesystem::path>& cacheDirectory,
                                                       platform::coreml::MLComputeUnits computeUnits,
                                                       const ProgressHandler& progressHandler = {});

    std::shared_ptr<const platform::coreml::MLModel> mainModel;
    double compilationDuration;
    OfflineSortformerConfig config;
    platform::coreml::MLMultiArrayPtr melArray;
    platform::coreml::MLMultiArrayPtr melLengthArray;
};

class OfflineSortformerDiarizer {
public:
    explicit OfflineSortformerDiarizer(OfflineSortformerConfig config = OfflineSortformerConfig::offlineV2_1(),
                                       std::optional<DiarizerTimelineConfig> timelineConfig = std::nullopt);
    ~OfflineSortformerDiarizer();

    bool isAvailable() const;
    const OfflineSortformerConfig& config() const { return config_; }

    void initialize(const std::filesystem::path& modelPath, platform::coreml::MLComputeUnits computeUnits);
    void initializeFromHuggingFace(platform::coreml::MLComputeUnits computeUnits, const ProgressHandler& progressHandler = {});
    void initialize(OfflineSortformerModels models);

    // Samples at the source rate (absent: already 16 kHz). Throws SortformerError and the
    // converter's and model's errors.
    std::unique_ptr<DiarizerTimeline> processComplete(const std::vector<float>& samples,
                                                      std::optional<double> sourceSampleRate = std::nullopt);
    std::unique_ptr<DiarizerTimeline> processComplete(const std::filesystem::path& audioFileURL);

private:
    AppLogger logger;
    OfflineSortformerConfig config_;
    DiarizerTimelineConfig timelineConfig_;
    std::unique_ptr<AudioMelSpectrogram> melSpectrogram_;
    mutable std::mutex lock_;
    std::optional<OfflineSortformerModels> models_;
};

}  // namespace vocalith
