#pragma once
// The model configuration of one Supertonic-3 model set ("tts.json").
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vocalith {

struct Supertonic3Config {
    struct AEConfig {
        std::int64_t sampleRate = 44100;
        std::int64_t baseChunkSize = 512;
        bool operator==(const AEConfig&) const = default;
    };
    struct TTLConfig {
        std::int64_t chunkCompressFactor = 6;
        std::int64_t latentDim = 24;
        bool operator==(const TTLConfig&) const = default;
    };

    AEConfig ae;
    TTLConfig ttl;

    static Supertonic3Config defaults() { return {}; }

    // Audio samples per latent frame, and latent channels.
    std::int64_t samplesPerFrame() const { return ae.baseChunkSize * ttl.chunkCompressFactor; }
    std::int64_t latentChannels() const { return ttl.latentDim * ttl.chunkCompressFactor; }

    // What is wrong with the values, if anything: each must be positive and within the range a
    // model set can have (the file comes from the network, and a zero would divide by zero).
    std::optional<std::string> validate() const;

    // Throws Supertonic3Error configLoadFailed for text that is no configuration (missing keys,
    // values of another type, or values that fail validate()). Other keys are ignored.
    static Supertonic3Config decode(std::string_view json);
    std::string encode() const;

    bool operator==(const Supertonic3Config&) const = default;
};

}  // namespace vocalith
