#pragma once
// The geometry both Nemotron model families share: mel window, chunk, vocabulary, encoder and
// prediction-network sizes and the encoder's cache shapes, as a folder's "metadata.json" gives them.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vocalith {

class NemotronMetadata;

struct NemotronGeometry {
    std::int64_t sampleRate = 16000;
    std::int64_t melFeatures = 128;
    std::int64_t chunkMelFrames;
    std::int64_t chunkMs;
    std::int64_t preEncodeCache = 9;
    std::int64_t totalMelFrames;
    std::int64_t vocabSize;
    std::int64_t blankIdx;
    std::int64_t encoderDim = 1024;
    std::int64_t decoderHidden = 640;
    std::int64_t decoderLayers = 2;
    std::vector<std::int64_t> cacheChannelShape;
    std::vector<std::int64_t> cacheTimeShape{1, 24, 1024, 8};

    // A mel frame is one 10 ms hop (160 samples); an encoder frame, the 0.08 s every token time
    // counts in, is 8 of them.
    static constexpr std::int64_t melFramesPerEncoderFrame = 8;

    std::int64_t chunkSamples() const { return chunkMelFrames * 160; }
    // The most encoder frames a chunk's new audio can give; more would place tokens past it.
    std::int64_t encoderFramesPerChunk() const {
        return (chunkMelFrames + melFramesPerEncoderFrame - 1) / melFramesPerEncoderFrame;
    }

    // What is wrong with the geometry, or none. Values outside these ranges would make the chunk
    // loop spin, a copy run past its array, or an id not fit the models' inputs.
    std::optional<std::string> validateGeometry() const;

    bool operator==(const NemotronGeometry&) const = default;

protected:
    // What a key absent from the metadata reads as; none for the three that follow from the keys
    // read before them: chunk_ms (10 ms a mel frame), total_mel_frames (the chunk and 9 frames of
    // pre-encode cache), blank_idx (right after the vocabulary).
    struct Fallbacks {
        std::int64_t chunkMelFrames;
        std::optional<std::int64_t> chunkMs, totalMelFrames;
        std::int64_t vocabSize;
        std::optional<std::int64_t> blankIdx;
        std::vector<std::int64_t> cacheChannelShape;
    };

    NemotronGeometry(std::int64_t chunkMelFrames, std::int64_t chunkMs, std::int64_t totalMelFrames,
                     std::int64_t vocabSize, std::vector<std::int64_t> cacheChannelShape)
        : chunkMelFrames(chunkMelFrames),
          chunkMs(chunkMs),
          totalMelFrames(totalMelFrames),
          vocabSize(vocabSize),
          blankIdx(vocabSize),
          cacheChannelShape(std::move(cacheChannelShape)) {}
    // Reads the shared keys, each in its range.
    void readGeometry(const NemotronMetadata& metadata, const Fallbacks& fallbacks);
};

}  // namespace vocalith
