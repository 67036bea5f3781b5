#pragma once
// The decoded "config.json" of a model folder: sizes of the network and the engine's limits.
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace wordloom {

// A "config.json" that is not JSON or lacks a key or a value of the right type.
class ConfigDecodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The encoder attends over every frame of a clip at once, so its memory and time grow with the
// square of the frame count; no clip may hold more frames than this.
inline constexpr std::int64_t kMaxEncoderFrames = 2048;
// The relative position table holds 2N - 1 rows of d_model values, built in one piece.
inline constexpr std::int64_t kMaxPositionTableValues = std::int64_t{1} << 25;

// Encoder frames of `samples` samples: floor(samples / 160) + 1 feature frames through the three
// stride-2 stages of the subsampling.
constexpr std::int64_t encoderFrames(std::int64_t samples) {
    std::int64_t frames = (samples < 0 ? 0 : samples) / 160 + 1;
    for (int i = 0; i < 3; ++i) frames = (frames - 1) / 2 + 1;
    return frames;
}

struct CohereTranscribeAudioEncoderConfig {
    std::int64_t dModel = 0;
    std::int64_t ffExpansionFactor = 0;
    std::int64_t nHeads = 0;
    std::int64_t convKernelSize = 0;
    std::int64_t nLayers = 0;
    std::int64_t posEmbMaxLen = 0;
    std::int64_t subsamplingConvChannels = 0;
    std::int64_t subsamplingFactor = 0;
    std::int64_t featIn = 0;
};

struct CohereTranscribeTextDecoderConfig {
    std::int64_t hiddenSize = 0;
    std::int64_t innerSize = 0;
    std::int64_t numAttentionHeads = 0;
    std::int64_t numLayers = 0;
    std::int64_t maxSequenceLength = 0;
};

struct CohereQuantization {
    std::int64_t groupSize = 0;
    std::int64_t bits = 0;
};

struct CohereTranscribeConfig {
    struct DecoderWrapper {
        CohereTranscribeTextDecoderConfig configDict;
    };

    std::int64_t vocabSize = 0;
    std::int64_t sampleRate = 16000;
    double maxAudioClipS = 35.0;
    CohereTranscribeAudioEncoderConfig encoder;
    DecoderWrapper decoder;
    std::optional<CohereQuantization> quantization;
    std::vector<std::string> supportedLanguages = defaultLanguages();

    static std::vector<std::string> defaultLanguages();

    // Pure decoding of the file's bytes; throws ConfigDecodingError.
    static CohereTranscribeConfig decode(std::span<const std::uint8_t> bytes);
    static CohereTranscribeConfig decode(const std::string& text);

    // What keeps the sizes from building a network (zero or negative sizes, widths that heads or
    // the subsampling do not divide, an even depthwise kernel, an unusable quantization, clips or
    // a position table past the encoder's bounds); none
    // when the configuration is sound.
    std::optional<std::string> validate() const;
};

}  // namespace wordloom
