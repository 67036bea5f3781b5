#pragma once
// The streaming diarizer on the LS-EEND model: audio in pieces or whole, chunks through the
// feature provider and the model, per-frame speaker probabilities into a DiarizerTimeline. The
// first frames after a (re)start are the model's warm-up and never reach the timeline. Meant for
// one caller at a time; the provider, model and timeline lock themselves.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "coreml/MLModelConfiguration.hpp"
#include "diarization/online/DiarizerTimeline.hpp"
#include "models/DiarizationModelNames.hpp"
#include "models/DownloadProgress.hpp"
#include "runtime/AppLogger.hpp"

namespace vocalith {

class LSEENDModel;
class LSEENDFeatureProvider;

class LSEENDDiarizer {
public:
    using ProgressCallback = std::function<void(std::int64_t processed, std::int64_t total, std::int64_t chunks)>;

    // No model yet: initialize before audio is processed.
    explicit LSEENDDiarizer(std::optional<DiarizerTimelineConfig> timelineConfig = std::nullopt);
    explicit LSEENDDiarizer(std::shared_ptr<LSEENDModel> model,
                            std::optional<DiarizerTimelineConfig> timelineConfig = std::nullopt);
    // Loads the variant from the default models folder, CPU only.
    static std::unique_ptr<LSEENDDiarizer> load(ModelNames::LSEEND::Variant variant, ModelNames::LSEEND::StepSize stepSize,
                                                std::optional<DiarizerTimelineConfig> timelineConfig = std::nullopt);
    ~LSEENDDiarizer();

    // A failure leaves the diarizer as it was. The new timeline carries no earlier speakers.
    void initialize(std::shared_ptr<LSEENDModel> model);
    void initialize(ModelNames::LSEEND::Variant variant, ModelNames::LSEEND::StepSize stepSize,
                    const std::optional<std::filesystem::path>& cacheDirectory = std::nullopt,
                    platform::coreml::MLComputeUnits computeUnits = platform::coreml::MLComputeUnits::cpuOnly,
                    const ProgressHandler& progressHandler = {});

    // No rate: already at targetSampleRate. Throws LSEENDError::notInitialized (not for no samples)
    // and the converter's errors.
    void addAudio(const std::vector<float>& samples, std::optional<double> sourceSampleRate = std::nullopt);
    std::optional<DiarizerTimelineUpdate> process();
    std::optional<DiarizerTimelineUpdate> process(const std::vector<float>& samples,
                                                  std::optional<double> sourceSampleRate = std::nullopt);
    // Drains the model's look-ahead with silence and finalizes the timeline; none when done already.
    std::optional<DiarizerTimelineUpdate> finalizeSession();

    DiarizerTimeline& processComplete(const std::vector<float>& samples, std::optional<double> sourceSampleRate = std::nullopt,
                                      std::optional<bool> keepingEnrolledSpeakers = std::nullopt,
                                      bool finalizeOnCompletion = true, const ProgressCallback& progressCallback = {});
    DiarizerTimeline& processComplete(const std::filesystem::path& audioFileURL,
                                      std::optional<bool> keepingEnrolledSpeakers = std::nullopt,
                                      bool finalizeOnCompletion = true, const ProgressCallback& progressCallback = {});

    void reset();
    // Releases model and provider; the timeline keeps its content.
    void cleanup();

    // Runs the sample after the current stream and gives its speaker the slot it landed in. None,
    // with every effect undone, when no slot can be chosen.
    DiarizerTimeline::SpeakerPtr enrollSpeaker(const std::vector<float>& samples,
                                               std::optional<double> sourceSampleRate = std::nullopt,
                                               std::optional<std::string> name = std::nullopt,
                                               bool overwritingAssignedSpeakerName = false);

    bool isAvailable() const { return isAvailable_; }
    std::int64_t numFramesProcessed() const { return timeline_->numFinalizedFrames(); }
    std::optional<std::int64_t> targetSampleRate() const { return targetSampleRate_; }
    std::optional<double> modelFrameHz() const { return modelFrameHz_; }
    std::optional<std::int64_t> numSpeakers() const { return numSpeakers_; }
    DiarizerTimeline& timeline() { return *timeline_; }
    void setTimeline(std::unique_ptr<DiarizerTimeline> timeline) {
        if (timeline) timeline_ = std::move(timeline);
    }

private:
    std::optional<DiarizerTimelineUpdate> runChunks(bool recordFrames, const ProgressCallback& progress = {});
    void restartStream(std::optional<bool> keepingEnrolledSpeakers);
    DiarizerTimeline& runComplete(bool finalizeOnCompletion, const ProgressCallback& progressCallback);

    std::shared_ptr<LSEENDModel> model_;
    std::unique_ptr<LSEENDFeatureProvider> session_;
    std::unique_ptr<DiarizerTimeline> timeline_;
    bool isAvailable_ = false;
    std::optional<std::int64_t> targetSampleRate_;
    std::optional<double> modelFrameHz_;
    std::optional<std::int64_t> numSpeakers_;
    std::int64_t framesFedToModel_ = 0;
    DiarizerTimelineConfig timelineConfig_;
    bool finalized_ = false;
    AppLogger logger_{"LSEENDDiarizer"};
};

}  // namespace vocalith
