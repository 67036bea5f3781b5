#pragma once
// The streaming speaker diarizer on the Sortformer model: audio in pieces at any rate, log-mel
// frames computed incrementally, chunks with left and right context through the model and the
// speaker-cache update, probabilities into a DiarizerTimeline. One lock serialises every call.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "diarization/SortformerConfig.hpp"
#include "diarization/SortformerModels.hpp"
#include "diarization/SortformerStateUpdater.hpp"
#include "diarization/SortformerStreamingState.hpp"
#include "diarization/online/DiarizerTimeline.hpp"
#include "runtime/AppLogger.hpp"

namespace vocalith {

class AudioMelSpectrogram;

class SortformerDiarizer {
public:
    SortformerDiarizer(SortformerConfig config, DiarizerTimelineConfig timelineConfig);
    ~SortformerDiarizer();

    void initialize(const std::filesystem::path& mainModelPath,
                    std::optional<platform::coreml::MLComputeUnits> computeUnits = std::nullopt);
    void initialize(SortformerModels models);

    // Samples already at the model rate.
    void addAudio(const std::vector<float>& samples);
    // Throws the converter's errors; nothing is appended then.
    void addAudio(const std::vector<float>& samples, std::optional<double> sourceSampleRate);
    // Throw SortformerError::notInitialized without a model, and the model's, update's and timeline's errors.
    std::optional<DiarizerTimelineUpdate> process();
    std::optional<DiarizerTimelineUpdate> process(const std::vector<float>& samples,
                                                  std::optional<double> sourceSampleRate);
    std::optional<DiarizerTimelineUpdate> finalizeSession();
    void reset();
    void cleanup();

    using ProgressCallback = std::function<void(std::int64_t processed, std::int64_t total, std::int64_t chunks)>;
    // Diarizes a whole buffer and rebuilds the timeline from it; returns the timeline.
    DiarizerTimeline& processComplete(const std::vector<float>& samples, std::optional<double> sourceSampleRate = std::nullopt,
                                      std::optional<bool> keepingEnrolledSpeakers = std::nullopt,
                                      bool finalizeOnCompletion = true, const ProgressCallback& progressCallback = {});
    DiarizerTimeline& processComplete(const std::filesystem::path& audioFileURL,
                                      std::optional<bool> keepingEnrolledSpeakers = std::nullopt,
                                      bool finalizeOnCompletion = true, const ProgressCallback& progressCallback = {});
    // Teaches the speaker cache one voice and binds the name to the slot it activated most.
    DiarizerTimeline::SpeakerPtr enrollSpeaker(const std::vector<float>& samples,
                                               std::optional<double> sourceSampleRate = std::nullopt,
                                               std::optional<std::string> name = std::nullopt,
                                               bool overwritingAssignedSpeakerName = false);

    bool isAvailable() const;
    std::int64_t numFramesProcessed() const;
    DiarizerTimeline& timeline() { return *timeline_; }
    SortformerStreamingState state() const;
    const SortformerConfig& config() const { return config_; }
    std::int64_t targetSampleRate() const { return config_.sampleRate; }
    std::int64_t numSpeakers() const { return config_.numSpeakers; }
    double modelFrameHz() const { return 1.0 / static_cast<double>(config_.frameDurationSeconds()); }

private:
    std::vector<float> normalizeSamples(const std::vector<float>& samples, std::optional<double> sourceRate) const;
    void appendLocked(const std::vector<float>& samples);
    void resetMelStreamLocked();
    void resetBuffersLocked(bool keepingSpeakers);
    void preprocessAudioToFeaturesLocked();
    void padAndEmitRemainingMelLocked();
    void emitMelFramesLocked(std::int64_t n);
    std::optional<std::pair<std::vector<float>, std::int64_t>> getNextChunkFeaturesLocked();
    std::optional<DiarizerChunkResult> makeStreamingChunkLocked();
    std::optional<DiarizerTimelineUpdate> processLocked();
    DiarizerTimeline& processCompleteInternal(const std::vector<float>& samples, std::optional<bool> keeping,
                                              bool finalizeOnCompletion, const ProgressCallback& progress);
    DiarizerTimeline::SpeakerPtr enrollSpeakerInternal(const std::vector<float>& samples,
                                                       const std::optional<std::string>& name, bool overwrite);

    mutable std::mutex lock_;
    const SortformerConfig config_;
    AppLogger logger_;
    SortformerStateUpdater stateUpdater_;
    std::unique_ptr<DiarizerTimeline> timeline_;
    SortformerStreamingState state_;
    std::int64_t numFramesProcessed_ = 0;
    std::int64_t realSamplesReceived_ = 0;
    bool finalized_ = false;
    std::optional<SortformerModels> models_;
    std::unique_ptr<AudioMelSpectrogram> melSpectrogram_;
    std::vector<float> audioBuffer_;
    float lastAudioSample_ = 0.0f;
    std::int64_t melFramesEmitted_ = 0;
    bool melInputExhausted_ = false;
    bool warnedDroppedAudio_ = false;
    std::vector<float> featureBuffer_;
    std::int64_t startFeat_ = 0;
    // Chunks run since the last reset, whole-buffer runs included: a whole-buffer run after them
    // starts fresh.
    std::int64_t diarizerChunkIndex_ = 0;
    // Chunks cut from the current mel stream: the first one has no left context in its window.
    std::int64_t melStreamChunks_ = 0;
};

}  // namespace vocalith
