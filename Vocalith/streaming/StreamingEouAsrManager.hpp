#pragma once
// The live recognizer of the dictation road: the end-of-utterance model (cache-aware streaming
// encoder and RNN-T decoder with an end-of-utterance token) over a growing stream of 16 kHz
// audio, chunk by chunk, with a debounce that confirms when the speaker has finished.
//
// Operations run one at a time. The partial and end-of-utterance callbacks run inside the
// operation that recognised something, after the chunk's state is committed: they must return
// quickly. A chunk step either completes or changes nothing, so a failed window can be retried.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "asr/TokenText.hpp"
#include "coreml/MLModel.hpp"
#include "coreml/MLModelConfiguration.hpp"
#include "coreml/MLMultiArray.hpp"
#include "models/DownloadProgress.hpp"
#include "runtime/AppLogger.hpp"
#include "runtime/AudioMelSpectrogram.hpp"
#include "streaming/StreamingAsrManager.hpp"
#include "streaming/StreamingChunkSize.hpp"

namespace vocalith {

class AudioConverter;
class RnntDecoder;
struct DecodeResult;
class Tokenizer;

class StreamingEouAsrManager final : public StreamingAsrManager,
                                     public StreamingAsrTokenTimestampProvider,
                                     public StreamingAsrRawTokenProvider,
                                     public StreamingAsrEouProvider {
public:
    using Callback = std::function<void(const std::string&)>;

    static constexpr int sampleRate = 16000;
    static constexpr const char* fusedModelFile = "decoder_joint_decision_fused.mlmodelc";

    explicit StreamingEouAsrManager(platform::coreml::MLModelConfiguration configuration = {},
                                    StreamingChunkSize chunkSize = StreamingChunkSize::ms160, int eouDebounceMs = 1280,
                                    bool debugFeatures = false);
    ~StreamingEouAsrManager() override;
    StreamingEouAsrManager(const StreamingEouAsrManager&) = delete;
    StreamingEouAsrManager& operator=(const StreamingEouAsrManager&) = delete;

    // "Parakeet EOU 120M (<durationMs>ms)": 160, 630 or 1280.
    std::string displayName() const override;

    void setEouCallback(Callback callback);
    void setPartialCallback(Callback callback);
    void setPartialTranscriptCallback(PartialTranscriptCallback callback) override;

    // Loads the three models and the vocabulary of a folder and zeroes the caches.
    void loadModels(const std::filesystem::path& modelFolder);
    // Fetches the chunk size's default models below `baseFolder` (default: the package's cache)
    // when missing, then loads them.
    void loadModels(const std::optional<std::filesystem::path>& baseFolder,
                    const std::optional<platform::coreml::MLModelConfiguration>& configuration,
                    const ProgressHandler& progressHandler);
    void loadModels() override;

    void appendAudio(const platform::avfoundation::AVAudioPCMBuffer& buffer) override;
    // Appends, then recognises every complete chunk; always returns the empty text (the
    // transcript arrives through the callbacks and getPartialTranscript()).
    std::string process(const platform::avfoundation::AVAudioPCMBuffer& audioBuffer);
    void processBufferedAudio() override;
    std::string finish() override;
    void reset() override;
    void cleanup() noexcept override;
    // Appends seconds x 16000 zero samples (truncated). Throws std::invalid_argument for a
    // negative or non-finite duration, or one longer than maxInjectedSilenceSeconds.
    void injectSilence(double seconds);
    static constexpr int maxInjectedSilenceSeconds = 600;

    std::string getPartialTranscript() const override;
    std::vector<std::int64_t> getTokenTimestampsMs() const override;
    std::vector<std::string> getRawTokenStrings() const override;
    std::vector<std::int64_t> getEouTimestampsMs() const override;
    // Token ids turned into text since the last reset or finish: each id once, however often the
    // text is asked for.
    std::size_t tokensConvertedToText() const;

    // Writes {"mel_features": [...], "count": n} to the file, replacing it.
    void saveDebugFeatures(const std::filesystem::path& file) const;

    StreamingChunkSize chunkSize() const { return chunkSize_; }
    bool debugFeatures() const { return debugFeatures_; }
    bool eouDetected() const;
    int eouDebounceMs() const;
    void setEouDebounceMs(int value);
    platform::coreml::MLModelConfiguration configuration() const;
    void setConfiguration(platform::coreml::MLModelConfiguration configuration);

private:
    struct Caches {
        platform::coreml::MLMultiArrayPtr preCache, channel, time, channelLen;
        bool complete() const { return preCache && channel && time && channelLen; }
    };
    // What a committed chunk has to tell the callbacks.
    struct Notifications {
        std::optional<std::string> partial;
        std::optional<std::string> eou;
    };

    // The encoder's channel and time caches as every chunk feeds them.
    static inline const platform::coreml::Shape kChannelCacheShape{17, 1, 70, 512};
    static inline const platform::coreml::Shape kTimeCacheShape{17, 1, 512, 8};

    void loadModelsLocked(const std::filesystem::path& modelFolder);
    // The declared inputs against the shapes the chunk size feeds; throws ModelOutputError.
    void requireChunkGeometry() const;
    Caches makeZeroCaches() const;
    void runChunkLoop();
    // One window: encodeWindow, nextCaches, decodeEncoded, then the commit (appendDecoded and
    // the end-of-utterance debounce) once nothing can fail.
    Notifications chunkStep(std::span<const float> window);
    std::unique_ptr<platform::coreml::MLFeatureProvider> encodeWindow(const AudioMelSpectrogram::FlatResult& mel) const;
    // The caches the encoder hands back, checked against the ones it was fed.
    Caches nextCaches(const platform::coreml::MLFeatureProvider& output) const;
    // The chunk's valid frames of the checked encoder output through the RNN-T search.
    DecodeResult decodeEncoded(const platform::coreml::MLFeatureProvider& output) const;
    void appendDecoded(const DecodeResult& decoded);
    void notify(const Notifications& notifications) const;
    void resetLocked() noexcept;

    mutable std::recursive_mutex mutex_;
    AppLogger logger_{"StreamingEOU"};
    int processedChunks_ = 0;
    std::shared_ptr<platform::coreml::MLModel> streamingEncoder_, decoder_, joint_;
    std::unique_ptr<RnntDecoder> rnntDecoder_;
    std::unique_ptr<AudioConverter> audioConverter_;
    std::unique_ptr<Tokenizer> tokenizer_;
    std::unique_ptr<AudioMelSpectrogram> melProcessor_;
    StreamingChunkSize chunkSize_;
    int hopLength_ = 160;
    std::vector<float> audioBuffer_;
    std::vector<int> accumulatedTokenIds_;
    // Their text, built as they arrive: a chunk costs the same in the stream's first minute and
    // its second hour.
    TokenText accumulatedText_;
    std::vector<std::int64_t> accumulatedTokenTimestampsMs_;
    std::vector<std::string> accumulatedRawTokenStrings_;
    std::vector<std::int64_t> accumulatedEouTimestampsMs_;
    bool eouDetected_ = false;
    Callback eouCallback_;
    Callback partialCallback_;
    int eouDebounceMs_;
    std::optional<std::int64_t> eouFirstDetectedAt_;
    std::int64_t totalSamplesProcessed_ = 0;
    platform::coreml::MLModelConfiguration configuration_;
    bool debugFeatures_;
    std::vector<float> debugFeatureBuffer_;
    Caches caches_;
};

}  // namespace vocalith
