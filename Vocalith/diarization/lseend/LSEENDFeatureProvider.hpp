#pragma once
// The LS-EEND front end: audio at any rate in, model-rate samples cut into overlapping audio
// chunks, log10-mel frames normalised by a running mean, overlapping mel chunks loaded into the
// model input with the decoder mask of the stream's warm-up. Snapshots let a caller try audio on
// the stream and undo it. Every operation takes the provider's lock.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "diarization/lseend/LSEENDMetadata.hpp"
#include "diarization/lseend/LSEENDModel.hpp"
#include "diarization/lseend/StreamingChunkQueue.hpp"

namespace vocalith {

class AudioConverter;
class AudioMelSpectrogram;

class LSEENDFeatureProvider {
public:
    struct Snapshot {
        LSEENDState state;  // an independent copy
        StreamingChunkQueue melQueue;
        StreamingChunkQueue audioQueue;
        std::vector<float> cmnMean;
        std::int64_t cmnCount = 0;
        std::int64_t decoderMaskEnd = 0;
    };

    static constexpr float log10Scale = 0.4342945f;

    // Throws LSEENDError::initializationFailed for metadata whose chunk sizes cannot be cut, and the
    // allocation errors of the model input.
    explicit LSEENDFeatureProvider(const LSEENDMetadata& metadata, const std::optional<Snapshot>& restoringFrom = std::nullopt);
    ~LSEENDFeatureProvider();
    LSEENDFeatureProvider(const LSEENDFeatureProvider&) = delete;
    LSEENDFeatureProvider& operator=(const LSEENDFeatureProvider&) = delete;

    // No rate: already at the model's rate. Throws the converter's errors; nothing is appended then.
    void enqueueAudio(const std::vector<float>& samples, std::optional<double> sampleRate = std::nullopt,
                      bool eagerPreprocessing = true);
    // Reads and resamples the whole file first; returns the samples appended.
    std::int64_t enqueueAudioFile(const std::filesystem::path& url);
    // Pads the stream with silence so every real sample reaches some chunk past the model's delay.
    void drainRightContextWithSilence(bool flush);
    // The loaded input, or null when no complete mel chunk is available. The input stays the
    // caller's until the next emission. Throws LSEENDError::invalidInputSize.
    LSEENDInput* emitNextChunk();
    std::int64_t readyChunks() const;

    Snapshot takeSnapshot() const;
    // The snapshot's state arrays become the live ones unless `keepingState`.
    void rollback(const Snapshot& snapshot, bool keepingState = false);
    void reset();

    const AudioConverter& converter() const { return *converter_; }
    std::int64_t flushSampleCount() const { return flushSampleCount_; }
    std::int64_t chunkFrames() const { return chunkFrames_; }
    const std::vector<float>& decoderMask() const { return decoderMask_; }
    // Read under the lock; for inspection.
    std::vector<float> cmnMean() const;
    std::int64_t cmnCount() const;
    std::int64_t decoderMaskEnd() const;
    StreamingChunkQueue melQueue() const;
    StreamingChunkQueue audioQueue() const;

private:
    void processAudioQueueLocked();

    mutable std::mutex lock_;
    const std::int64_t nMels_;
    const std::int64_t chunkFrames_;
    const std::int64_t flushSampleCount_;
    std::vector<float> decoderMask_;
    std::unique_ptr<AudioMelSpectrogram> melSpectrogram_;
    std::unique_ptr<AudioConverter> converter_;
    std::unique_ptr<LSEENDInput> input_;
    StreamingChunkQueue melQueue_;
    StreamingChunkQueue audioQueue_;
    std::vector<float> cmnMean_;
    std::int64_t cmnCount_ = 0;
    std::int64_t decoderMaskEnd_ = 0;
};

}  // namespace vocalith
