#pragma once
// One live end-of-utterance stream: the audio of the utterance not yet handed to re-transcription,
// the stream clocks, the bookkeeping of background re-transcription and preview, and the
// voice-activity state. Every operation runs under the session's lock, so the claim rules are
// atomic with respect to each other.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "BackgroundTasks.hpp"
#include "EouRecognizer.hpp"
#include "StreamEvents.hpp"
#include "vad/VadStreaming.hpp"

namespace vocalith {
class AsrManager;
}

namespace vocalith_run {

// A background task of a session; cancelling it asks its stop token to stop.
using SessionTask = TaskHandle;

struct RectifySnapshot {
    std::int64_t ordinal = 0;
    std::vector<float> samples;
    std::int64_t startSamples = 0;
    std::int64_t endSamples = 0;
    std::shared_ptr<vocalith::AsrManager> asrManager;
};

struct VadProbability {
    std::int64_t sampleIndex = 0;
    float probability = 0;
};

class StreamSession {
public:
    StreamSession(std::uint32_t sid, std::shared_ptr<vocalith::AsrManager> asrManager,
                  std::shared_ptr<EouStreamRecognizer> eouManager, bool vadEnabled, std::string eouFolder,
                  std::int64_t eouGeneration, std::shared_ptr<StreamEvents> events = nullptr);
    ~StreamSession();
    StreamSession(const StreamSession&) = delete;
    StreamSession& operator=(const StreamSession&) = delete;

    std::uint32_t sid() const { return sid_; }
    const std::shared_ptr<vocalith::AsrManager>& asrManager() const { return asrManager_; }
    const std::shared_ptr<EouStreamRecognizer>& eouManager() const { return eouManager_; }
    bool vadEnabled() const { return vadEnabled_; }
    const std::string& eouFolder() const { return eouFolder_; }
    std::int64_t eouGeneration() const { return eouGeneration_; }
    // The stream's output (the process's writer unless one was given).
    const std::shared_ptr<StreamEvents>& events() const { return events_; }

    // Returns the utterance's sample count after the append.
    std::size_t appendSamples(const std::vector<float>& samples);
    std::int64_t getStreamSampleClock() const;
    std::int64_t getUtteranceStartSamples() const;
    std::size_t getUtteranceSampleCount() const;
    std::int64_t getEmittedSegmentOrdinal() const;
    bool isRectifyInFlight() const;
    bool isPreviewInFlight() const;
    vocalith::VadStreamState getVadState() const;
    void setVadState(const vocalith::VadStreamState& state);
    std::vector<VadProbability> getVadProbHistory() const;

    std::optional<RectifySnapshot> tryClaimRectify(std::int64_t minSamples);
    std::optional<RectifySnapshot> tryClaimRectifyAtSplit(std::int64_t splitIndex, std::int64_t minSamples);
    void clearRectifyInFlight();
    void attachRectifyTask(SessionTask task);
    std::size_t pendingRectifyTaskCount() const;

    std::optional<std::vector<float>> tryClaimPreview(std::int64_t minSamples);
    void clearPreviewInFlight();
    void setPreviewTask(SessionTask task);
    void cancelPreviewTask();
    bool hasPreviewTask() const;

    void recordVadProbability(std::int64_t sampleIndex, float probability, std::int64_t windowSpanSamples);
    std::int64_t pickSplitSampleIndex(std::int64_t minPrefixSamples, std::int64_t minSuffixSamples) const;

    struct EndSnapshot {
        std::optional<RectifySnapshot> snapshot;
        std::vector<SessionTask> pendingTasks;
        std::shared_ptr<EouStreamRecognizer> eouManager;
    };
    EndSnapshot snapshotForEnd(std::int64_t minSamples);

private:
    const std::uint32_t sid_;
    const std::shared_ptr<vocalith::AsrManager> asrManager_;
    const std::shared_ptr<EouStreamRecognizer> eouManager_;
    const bool vadEnabled_;
    const std::string eouFolder_;
    const std::int64_t eouGeneration_;
    const std::shared_ptr<StreamEvents> events_;

    mutable std::mutex mutex_;
    vocalith::VadStreamState vadState_;
    std::vector<float> utteranceSamples_;
    std::int64_t utteranceStartSamples_ = 0;
    std::int64_t streamSampleClock_ = 0;
    std::int64_t emittedSegmentOrdinal_ = 0;
    std::vector<SessionTask> pendingRectifyTasks_;
    bool rectifyInFlightForUtterance_ = false;
    bool previewInFlight_ = false;
    SessionTask previewTask_;
    std::vector<VadProbability> vadProbHistory_;
};

// Asks a task to stop; it is neither joined nor waited for.
void cancelTask(const SessionTask& task);

}  // namespace vocalith_run
