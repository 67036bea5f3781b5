#pragma once
// Batch recognition with the unified Parakeet model: ~15 s windows overlapping by 2 s, each
// decoded from a fresh decoder state, merged at the seams. Through the streaming interface audio
// is only buffered and finish() transcribes it all.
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
#include "streaming/UnifiedBatchLayout.hpp"
#include "streaming/UnifiedModels.hpp"
#include "streaming/UnifiedTokenTimings.hpp"
#include "streaming/VocabularyBoosting.hpp"

namespace vocalith {

class UnifiedAsrManager final : public StreamingAsrManager {
public:
    struct TranscriptionWithTimings {
        std::string text;
        std::vector<TokenTiming> tokenTimings;
    };

    explicit UnifiedAsrManager(std::optional<platform::coreml::MLModelConfiguration> configuration = std::nullopt,
                               UnifiedConfig config = UnifiedConfig{},
                               UnifiedEncoderPrecision encoderPrecision = UnifiedEncoderPrecision::int8);

    std::string displayName() const override { return "Parakeet Unified 0.6B (offline 15s batch)"; }
    void loadModels(const std::filesystem::path& folder);
    void loadModels(std::optional<std::filesystem::path> to, std::optional<platform::coreml::MLModelConfiguration> configuration,
                    const ProgressHandler& progressHandler);
    void loadModels() override { loadModels(std::nullopt, std::nullopt, {}); }

    void configureVocabularyBoosting(std::shared_ptr<VocabularyBoostingSession> session);

    std::string transcribe(const std::vector<float>& samples);
    std::string transcribe(const platform::avfoundation::AVAudioPCMBuffer& buffer);
    TranscriptionWithTimings transcribeWithTimings(const std::vector<float>& samples);

    static std::vector<TokenTiming> tokenTimings(const std::vector<UnifiedDecodedToken>& tokens, double secondsPerFrame,
                                                 const Vocabulary& vocabulary, std::optional<double> clipDuration);

    void appendAudio(const platform::avfoundation::AVAudioPCMBuffer& buffer) override;
    void processBufferedAudio() override {}
    std::string finish() override;
    void reset() override;
    void cleanup() noexcept override;
    void setPartialTranscriptCallback(PartialTranscriptCallback callback) override;
    std::string getPartialTranscript() const override;

    const UnifiedBatchLayout& layout() const { return layout_; }
    std::size_t bufferedSampleCount() const;

private:
    std::vector<UnifiedDecodedToken> decodedTokens(const std::vector<float>& samples);
    std::vector<UnifiedDecodedToken> transcribeWindow(const std::vector<float>& samples, std::int64_t chunkStart,
                                                      std::int64_t chunkEnd);
    std::string textOf(const std::vector<UnifiedDecodedToken>& tokens) const;
    std::string rescoreIfConfigured(const std::string& text, const std::vector<UnifiedDecodedToken>& merged,
                                    const std::vector<float>& samples);
    std::vector<float> engineSamples(const platform::avfoundation::AVAudioPCMBuffer& buffer) const;

    AppLogger logger_{"UnifiedOffline"};
    UnifiedModels models_;
    AudioConverter audioConverter_;
    const UnifiedConfig config_;
    const UnifiedEncoderPrecision encoderPrecision_;
    const UnifiedBatchLayout layout_;
    std::vector<float> bufferedSamples_;
    std::string lastTranscript_;
    PartialTranscriptCallback partialCallback_;
    std::shared_ptr<VocabularyBoostingSession> vocabularyBoosting_;
    platform::coreml::MLModelConfiguration mlConfiguration_;
    mutable std::recursive_mutex mutex_;  // the hub's load step calls back into loadModels(folder)
};

}  // namespace vocalith
