#pragma once
// Live recognition with the unified Parakeet model: every step re-encodes a sliding window (left
// context, one chunk, look-ahead) and decodes only frames no earlier window decoded; the decoder
// state runs on across windows, so the token stream is continuous.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "asr/ASRResult.hpp"
#include "coreml/MLModelConfiguration.hpp"
#include "models/DownloadProgress.hpp"
#include "runtime/AppLogger.hpp"
#include "runtime/AudioConverter.hpp"
#include "streaming/StreamingAsrManager.hpp"
#include "streaming/UnifiedModels.hpp"
#include "streaming/UnifiedStreamingWindower.hpp"
#include "streaming/VocabularyBoosting.hpp"

namespace vocalith {

// Kept apart from UnifiedAsrManager: its decoder state runs on across windows and it rescores as text arrives.
class StreamingUnifiedAsrManager final : public StreamingAsrManager {
public:
    explicit StreamingUnifiedAsrManager(
        std::optional<platform::coreml::MLModelConfiguration> configuration = std::nullopt,
        UnifiedConfig config = UnifiedConfig{}, UnifiedEncoderPrecision encoderPrecision = UnifiedEncoderPrecision::int8);

    std::string displayName() const override;
    void loadModels(const std::filesystem::path& folder);
    void loadModels(std::optional<std::filesystem::path> to, std::optional<platform::coreml::MLModelConfiguration> configuration,
                    const ProgressHandler& progressHandler);
    void loadModels() override { loadModels(std::nullopt, std::nullopt, {}); }

    // Text decoded from now on is rescored in segments of about 15 s; earlier text stays as it is.
    void configureVocabularyBoosting(std::shared_ptr<VocabularyBoostingSession> session);

    void appendAudio(const platform::avfoundation::AVAudioPCMBuffer& buffer) override;
    void appendSamples(const std::vector<float>& samples);
    void processBufferedAudio() override;
    std::string finish() override;
    void reset() override;
    void cleanup() noexcept override;
    void setPartialTranscriptCallback(PartialTranscriptCallback callback) override;
    std::string getPartialTranscript() const override;
    std::vector<TokenTiming> consumeTokenTimings();
    std::vector<WordTiming> consumeWordTimings();

    const UnifiedConfig& config() const { return config_; }
    const UnifiedStreamingWindower& windower() const { return windower_; }
    std::int64_t heldSampleCount() const;
    std::int64_t samplesGlobalStart() const;
    std::int64_t vocabAudioGlobalStart() const;
    std::size_t vocabAudioCount() const;

    // How many pending timings form the next segment: all when forced, else every word before the
    // last (possibly unfinished) one; none when there is nothing to cut.
    static std::optional<std::size_t> vocabSegmentCut(const std::vector<TokenTiming>& timings, bool force);
    static std::vector<TokenTiming> segmentLocalTimings(const std::vector<TokenTiming>& timings,
                                                        double segmentStartSeconds);

private:
    void processWindow(const UnifiedStreamingWindower::Plan& plan);
    std::string currentTranscript() const;
    void currentTranscript(std::string& out) const;
    // The partial callback with the current transcript, handed out from storage that is kept.
    void notifyPartial();
    void trimSamples();
    void requireModels(bool tokenizerToo) const;
    void maybeRescoreSegment(bool force);

    AppLogger logger_{"UnifiedStreaming"};
    UnifiedModels models_;
    AudioConverter audioConverter_;
    const UnifiedConfig config_;
    const UnifiedEncoderPrecision encoderPrecision_;
    std::vector<float> samples_;
    std::int64_t samplesGlobalStart_ = 0;
    UnifiedStreamingWindower windower_;
    std::vector<std::int64_t> accumulatedTokenIds_;
    std::string transcriptCache_;
    std::vector<TokenTiming> pendingTokenTimings_;
    PartialTranscriptCallback partialCallback_;
    std::string partialText_;
    std::int64_t processedChunks_ = 0;
    std::shared_ptr<VocabularyBoostingSession> vocabularyBoosting_;
    std::string rescoredTranscript_;
    std::vector<TokenTiming> vocabTimings_;
    std::vector<float> vocabAudio_;
    std::int64_t vocabAudioGlobalStart_ = 0;
    static constexpr double vocabSegmentSeconds = 15;
    static constexpr double vocabPreRollSeconds = 1;
    platform::coreml::MLModelConfiguration mlConfiguration_;
    mutable std::recursive_mutex mutex_;
};

}  // namespace vocalith
