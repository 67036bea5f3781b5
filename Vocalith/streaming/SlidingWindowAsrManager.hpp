#pragma once
// Live recognition with the batch recognizer: audio is cut into overlapping windows (left context,
// chunk, right context), each decoded against everything kept so far, and merged into a confirmed
// and a volatile transcript. Audio arrives on an unbounded queue (streamAudio never blocks) and is
// decoded on the recognizer's own thread; every window is published as an update.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <filesystem>

#include "models/DownloadProgress.hpp"
#include "runtime/AppLogger.hpp"
#include "runtime/AudioConverter.hpp"
#include "streaming/SlidingWindowAsrConfig.hpp"
#include "streaming/SlidingWindowDecoder.hpp"
#include "streaming/VocabularyBoosting.hpp"

namespace vocalith {

struct AsrModels;

// One consumer's view of the updates. The newest stream obtained from the manager receives them.
class SlidingWindowUpdateStream {
public:
    // The next update; none once the stream has ended and is drained, or when the wait times out.
    std::optional<SlidingWindowTranscriptionUpdate> next(std::chrono::milliseconds timeout);
    bool isFinished() const;
    // The consumer is done with it.
    void terminate();

    struct Link;
    explicit SlidingWindowUpdateStream(std::shared_ptr<Link> link) : link_(std::move(link)) {}
    void yield(SlidingWindowTranscriptionUpdate update);
    void finish();

private:
    std::shared_ptr<Link> link_;
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<SlidingWindowTranscriptionUpdate> queue_;
    bool finished_ = false;
};

class SlidingWindowAsrManager {
public:
    explicit SlidingWindowAsrManager(SlidingWindowAsrConfig config = SlidingWindowAsrConfig::defaultConfig());
    ~SlidingWindowAsrManager();
    SlidingWindowAsrManager(const SlidingWindowAsrManager&) = delete;
    SlidingWindowAsrManager& operator=(const SlidingWindowAsrManager&) = delete;

    // A new batch recognizer with the configuration's settings over the given models.
    void loadModels(const AsrModels& models);
    // Downloads the v3 int8 batch models (into `folder`, or the package's model folder) and loads them.
    void loadModels(std::optional<std::filesystem::path> folder, const ProgressHandler& progressHandler);
    // Any window decoder (the batch recognizer or another implementation of the interface).
    void loadDecoder(std::shared_ptr<SlidingWindowDecoder> decoder);

    // Windows decoded from now on are rescored against the session's vocabulary.
    void configureVocabularyBoosting(std::shared_ptr<VocabularyBoostingSession> session);

    void startStreaming(AudioSource source = AudioSource::microphone);
    void streamAudio(std::shared_ptr<const platform::avfoundation::AVAudioPCMBuffer> buffer);
    std::shared_ptr<SlidingWindowUpdateStream> transcriptionUpdates();
    std::string finish();
    void reset();
    void cancel();
    void cleanup();

    std::string volatileTranscript() const;
    std::string confirmedTranscript() const;
    AudioSource source() const;
    int processedChunks() const;
    int failedWindowCount() const;

    const SlidingWindowAsrConfig& config() const { return config_; }

    // The last word of a window as it stands after rescoring.
    static std::optional<std::string> renderedLastWord(const std::string& rawText, const std::string& rescoredText,
                                                       const std::vector<std::pair<std::string, std::string>>&
                                                           appliedReplacements);

private:
    struct Window {
        std::vector<float> samples;
        std::int64_t start = 0;
        bool isLast = false;
        std::uint64_t generation = 0;  // the reset generation it was cut in
    };

    void recognitionLoop(std::stop_token stop);
    void appendSamplesLocked(const std::vector<float>& samples, std::vector<Window>& ready);
    void flushLocked(std::vector<Window>& ready);
    void trimLocked();
    // What a window is decoded against, taken under the lock.
    struct WindowInputs {
        std::shared_ptr<SlidingWindowDecoder> decoder;
        std::optional<TdtDecoderState> state;
        std::vector<int> previousTokens;
        std::vector<std::int64_t> previousTimestamps;
        std::shared_ptr<VocabularyBoostingSession> vocabularyBoosting;
    };

    void processWindow(const Window& window, const std::stop_token& stop);
    // None when the window belongs to an earlier timeline or nothing can decode it.
    std::optional<WindowInputs> windowInputsLocked(std::uint64_t generation, int globalFrameOffset);
    // The running maximum of accumulatedTokenTimestamps_, brought up to date.
    const std::vector<std::int64_t>& latestFramesLocked();
    void recordWindowFailureLocked(const std::exception& error);
    // Adds a decoded window to the kept tokens and transcripts and publishes its update.
    void commitWindowLocked(const SlidingWindowChunkResult& chunk, const std::vector<int>& streamFrames,
                            const ASRResult& result, const ASRResult& merged,
                            const std::vector<std::pair<std::string, std::string>>& applied, double processingTime);
    void dropPreviousTokensLocked(int dropped);
    void updateTranscriptsLocked(const std::string& text, bool confirmed, float confidence, double received);
    void removeDroppedLocked(const std::vector<int>& dropped);
    void attemptErrorRecoveryLocked(const std::exception& error);
    void resetDecoderForRecoveryLocked();
    void closeInput();

    AppLogger logger_{"SlidingWindowASR"};
    AudioConverter audioConverter_;
    const SlidingWindowAsrConfig config_;

    mutable std::mutex mutex_;
    // The input has a lock of its own: streaming audio never waits for a window being decoded
    // or rescored.
    std::mutex inputMutex_;
    std::condition_variable inputReady_;
    std::deque<std::shared_ptr<const platform::avfoundation::AVAudioPCMBuffer>> input_;
    bool inputClosed_ = false;
    // Bumped by reset() with the queue cleared: a buffer taken off the queue before it is dropped.
    std::atomic<std::uint64_t> inputGeneration_ = 0;

    std::shared_ptr<SlidingWindowUpdateStream::Link> link_;
    std::shared_ptr<SlidingWindowUpdateStream> updateContinuation_;
    std::shared_ptr<SlidingWindowDecoder> decoder_;
    AudioSource audioSource_ = AudioSource::microphone;
    std::optional<TdtDecoderState> decoderState_;
    std::vector<int> accumulatedTokens_;
    std::vector<std::int64_t> accumulatedTokenTimestamps_;
    std::vector<std::int64_t> latestFrames_;
    std::optional<std::string> lastWindowRenderedLastWord_;
    std::vector<float> sampleBuffer_;
    std::int64_t bufferStartIndex_ = 0;
    std::int64_t nextWindowCenterStart_ = 0;
    std::string volatileTranscript_;
    std::string confirmedTranscript_;
    int processedChunks_ = 0;
    int failedWindowCount_ = 0;
    std::optional<SlidingWindowAsrError> lastWindowError_;
    std::shared_ptr<VocabularyBoostingSession> vocabularyBoosting_;
    std::uint64_t resetGeneration_ = 0;  // a window decoded across a reset is discarded
    std::jthread recognizerTask_;
};

}  // namespace vocalith
