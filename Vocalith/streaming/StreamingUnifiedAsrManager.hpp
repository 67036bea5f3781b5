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

namespace vocalith {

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

private:
    void processWindow(const UnifiedStreamingWindower::Plan& plan);
    std::string currentTranscript() const;
    void trimSamples();
    void requireModels(bool tokenizerToo) const;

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
    std::int64_t processedChunks_ = 0;
    platform::coreml::MLModelConfiguration mlConfiguration_;
    mutable std::recursive_mutex mutex_;
};

}  // namespace vocalith
