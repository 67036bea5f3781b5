#pragma once
// Geometry and tuning of the Nemotron-3 diarizer, its named presets, and the value types carried
// from chunk to chunk (speaker cache and FIFO) and handed out per chunk.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vocalith {

struct Nemotron3Config {
    static constexpr std::int64_t numSpeakers = 8;
    static constexpr std::int64_t preEncoderDims = 512;
    static constexpr std::int64_t subsamplingFactor = 8;
    static constexpr std::int64_t melFeatures = 128;
    static constexpr std::int64_t sampleRate = 16000;
    static constexpr std::int64_t upsampleFactor = 8;
    static constexpr std::int64_t maxIndex = 99999;

    // Encoder frames that cover `melFrames` mel frames, a partial one counted; none for none.
    static constexpr std::int64_t encFramesCovering(std::int64_t melFrames) {
        return melFrames <= 0 ? 0 : (melFrames + subsamplingFactor - 1) / subsamplingFactor;
    }

    Nemotron3Config(std::int64_t chunkLen, std::int64_t chunkLeftContext, std::int64_t chunkRightContext,
                    std::int64_t fifoLen, std::int64_t spkcacheLen, std::int64_t spkcacheUpdatePeriod,
                    std::string modelFileName, bool splitGraph = false)
        : chunkLen(chunkLen),
          chunkLeftContext(chunkLeftContext),
          chunkRightContext(chunkRightContext),
          fifoLen(fifoLen),
          spkcacheLen(spkcacheLen),
          spkcacheUpdatePeriod(spkcacheUpdatePeriod),
          modelFileName(std::move(modelFileName)),
          splitGraph(splitGraph) {}

    std::int64_t chunkLen;
    std::int64_t chunkLeftContext;
    std::int64_t chunkRightContext;
    std::int64_t fifoLen;
    std::int64_t spkcacheLen;
    std::int64_t spkcacheUpdatePeriod;
    float silenceThreshold = 0.2f;
    float predScoreThreshold = 0.25f;
    float scoresBoostLatest = 0.05f;
    float strongBoostRate = 0.75f;
    float weakBoostRate = 1.5f;
    float minPosScoresRate = 0.5f;
    std::int64_t spkcacheSilFramesPerSpk = 1;
    bool debugMode = false;
    std::string modelFileName;
    bool splitGraph;

    // Overflow in these is a programming error and stops the process.
    std::int64_t chunkEncFrames() const;
    std::int64_t chunkMelFrames() const;
    std::int64_t packedFrames() const;
    std::string_view hubSubdirectory() const { return splitGraph ? "split" : "monolithic"; }
    static constexpr float outputFrameSeconds = 0.01f;
    double chunkSeconds() const;
    double latencySeconds() const;

    static const Nemotron3Config& offline();
    static const Nemotron3Config& low();
    static const Nemotron3Config& veryLow();
    static const Nemotron3Config& ultraLow();
    static const Nemotron3Config& fast();
    static const Nemotron3Config& efficient();
    static const Nemotron3Config& fast24();
    static const Nemotron3Config& fast32();
    static const Nemotron3Config& fast128();

    // The preset with this exact name; "-int8" suffixes select the quantized bundle of the rest.
    static std::optional<Nemotron3Config> preset(std::string_view name);
};

struct Nemotron3StreamingState {
    explicit Nemotron3StreamingState(const Nemotron3Config& config);

    std::vector<float> spkcache;
    std::int64_t spkcacheLength = 0;
    std::vector<float> spkcachePreds;
    bool spkcacheCompressed = false;
    std::vector<float> fifo;
    std::int64_t fifoLength = 0;
    std::vector<float> fifoPreds;
};

struct Nemotron3ChunkResult {
    std::vector<float> probabilities;  // frameCount x numSpeakers, frame-major
    std::int64_t frameCount = 0;
    std::int64_t numSpeakers = 0;
};

struct Nemotron3Segment {
    std::int64_t speakerIndex;
    float startSeconds;
    float endSeconds;
};

namespace nemotron3 {
// Stop the process on overflow or a negative result: sizes here come from our own configuration.
std::int64_t checkedMul(std::int64_t a, std::int64_t b);
std::int64_t checkedAdd(std::int64_t a, std::int64_t b);
}  // namespace nemotron3

}  // namespace vocalith
