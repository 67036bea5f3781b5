#pragma once
// The English Nemotron 0.6B cache-aware streaming recognizer: an encoder that carries its context
// between fixed chunks in three caches, and a greedy RNN-T search with the prediction and joint
// networks (or their fused form). One instance holds one model set and one stream at a time.
//
// Operations run one at a time. The partial callback runs inside the call that decoded the
// chunk, after the chunk's state is stored: it must return quickly. A chunk either completes or
// changes nothing, so a chunk that failed can be decoded again from the same state.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "asr/ASRResult.hpp"
#include "asr/TokenText.hpp"
#include "coreml/MLModelConfiguration.hpp"
#include "coreml/MLMultiArray.hpp"
#include "models/DownloadProgress.hpp"
#include "nemotron/NemotronChunkSize.hpp"
#include "nemotron/NemotronMelExtractor.hpp"
#include "nemotron/NemotronStreamingConfig.hpp"
#include "nemotron/NemotronTensorHelpers.hpp"
#include "runtime/AppLogger.hpp"
#include "streaming/StreamingAsrManager.hpp"

namespace platform::coreml {
class MLModel;
}

namespace vocalith {

class AudioConverter;
class Tokenizer;

class StreamingNemotronAsrManager final : public StreamingAsrManager {
public:
    using Callback = std::function<void(const std::string&)>;

    // Without a configuration, models run on CPU and Neural Engine with low-precision GPU
    // accumulation allowed. The chunk size only picks the repository of the download path.
    explicit StreamingNemotronAsrManager(std::optional<platform::coreml::MLModelConfiguration> configuration = {},
                                         std::optional<NemotronChunkSize> requestedChunkSize = {});
    ~StreamingNemotronAsrManager() override;
    StreamingNemotronAsrManager(const StreamingNemotronAsrManager&) = delete;
    StreamingNemotronAsrManager& operator=(const StreamingNemotronAsrManager&) = delete;

    // "Nemotron 0.6B (<chunkMs>ms)".
    std::string displayName() const override;

    void setPartialCallback(Callback callback);
    void setPartialTranscriptCallback(PartialTranscriptCallback callback) override;

    // Loads a model folder: "metadata.json" (optional), "encoder/encoder_int8.mlmodelc",
    // "decoder.mlmodelc", "joint.mlmodelc", the optional "decoder_joint.mlmodelc" and
    // "tokenizer.json". Every model slot is cleared first, so nothing of an earlier folder stays.
    // Metadata values out of range, or that disagree with the models, fail the load.
    void loadModels(const std::filesystem::path& modelFolder);
    // Fetches the requested chunk size's repository below `baseFolder` (default: the package's
    // models folder) when missing, then loads it.
    void loadModels(const std::optional<std::filesystem::path>& baseFolder,
                    const std::optional<platform::coreml::MLModelConfiguration>& configuration,
                    const ProgressHandler& progressHandler);
    void loadModels() override;

    // Empties the audio, the transcript and the counters and zeroes the model state; never fails.
    void reset() override;
    // reset(), then drops models, tokenizer and state; the callback and configuration stay.
    void cleanup() noexcept override;
    // Zero caches (cache length 1), no mel cache, zero prediction-network state, the blank token.
    void resetStates();

    void appendAudio(const platform::avfoundation::AVAudioPCMBuffer& buffer) override;
    // Appends, then decodes every complete chunk; always returns the empty text.
    std::string process(const platform::avfoundation::AVAudioPCMBuffer& audioBuffer);
    void processBufferedAudio() override;
    // Decodes every complete buffered chunk and then the rest padded with zeros to a chunk, and
    // returns the stream's text. The transcript moves to lastFinishTokenTimings().
    std::string finish() override;
    std::pair<std::string, std::vector<TokenTiming>> finishWithTokenTimings();
    std::string getPartialTranscript() const override;
    std::vector<TokenTiming> getTokenTimings() const;

    NemotronStreamingConfig config() const;
    platform::coreml::MLModelConfiguration mlConfiguration() const;
    std::optional<NemotronChunkSize> requestedChunkSize() const { return requestedChunkSize_; }
    std::vector<int> accumulatedTokenIds() const;
    // Ids turned into text since the last reset or finish: each once, however often the text is asked for.
    std::size_t tokensConvertedToText() const;
    std::vector<TokenTiming> lastFinishTokenTimings() const;
    std::int64_t absoluteFrameBase() const;
    std::int64_t processedChunks() const;
    std::int32_t lastToken() const;
    std::size_t bufferedSampleCount() const;
    bool hasFusedDecoderJoint() const;
    platform::coreml::MLMultiArrayPtr cacheLen() const;
    platform::coreml::MLMultiArrayPtr melCache() const;

private:
    void loadModelsLocked(const std::filesystem::path& folder);
    std::shared_ptr<platform::coreml::MLModel> loadChecked(const std::filesystem::path& bundle) const;
    bool encoderProducesNonZeroOutput() const;
    void resetLocked() noexcept;
    // Every model slot and the tokenizer emptied.
    void dropModels() noexcept;
    void requireModels() const;
    void drainCompleteChunks();
    // One chunk: encodeChunk, then searchFrames, stored only when both succeeded.
    void processChunk(std::span<const float> samples);
    // The mel window with the carried frames through the encoder: its checked frames and the
    // state the next chunk starts from.
    struct EncodedChunk {
        NemotronTensorHelpers::Values encoded;
        platform::coreml::MLMultiArrayPtr cacheChannel, cacheTime, cacheLen, melCache;
    };
    EncodedChunk encodeChunk(std::span<const float> samples) const;
    // The greedy search over a chunk's frames from the stored token and states.
    struct ChunkSearch {
        std::int32_t token;
        platform::coreml::MLMultiArrayPtr h, c;
        std::vector<int> emitted;
        std::vector<TokenTiming> timings;
    };
    ChunkSearch searchFrames(const NemotronTensorHelpers::Values& encoded) const;

    mutable std::recursive_mutex mutex_;
    AppLogger logger_{"NemotronStreaming"};
    std::optional<NemotronMelExtractor> melExtractor_;
    std::shared_ptr<platform::coreml::MLModel> encoder_, decoder_, joint_, decoderJoint_;
    std::unique_ptr<AudioConverter> audioConverter_;
    std::unique_ptr<Tokenizer> tokenizer_;
    NemotronStreamingConfig config_;
    std::vector<float> audioBuffer_;
    std::vector<int> accumulatedTokenIds_;
    // The text of accumulatedTokenIds_, built as they arrive while a tokenizer is loaded.
    TokenText accumulatedText_;
    std::string partialText_;  // what the partial callback is handed, its storage kept
    std::vector<TokenTiming> accumulatedTokenTimings_;
    std::int64_t absoluteFrameBase_ = 0;
    std::vector<TokenTiming> lastFinishTokenTimings_;
    platform::coreml::MLMultiArrayPtr cacheChannel_, cacheTime_, cacheLen_, melCache_, hState_, cState_;
    std::int32_t lastToken_ = 1024;
    Callback partialCallback_;
    std::optional<NemotronChunkSize> requestedChunkSize_;
    std::int64_t processedChunks_ = 0;
    platform::coreml::MLModelConfiguration mlConfiguration_;
};

}  // namespace vocalith
