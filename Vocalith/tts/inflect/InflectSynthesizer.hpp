#pragma once
// One phoneme chunk's token ids to mono samples at 24000 Hz: the encoder gives per-token means,
// log scales and log durations; the statistics are expanded over the durations into a seeded
// latent, which the smallest synthesizer bucket holding every frame turns into audio. Holds no
// state of its own, so calls may overlap.
#include <cstdint>
#include <memory>
#include <vector>

#include "tts/inflect/InflectVariant.hpp"

namespace vocalith {

class InflectModelStore;

struct InflectSynthesizer {
    std::shared_ptr<InflectModelStore> store;
    InflectVariant variant;

    // Samples in [-1, 1]. Throws InflectError.
    std::vector<float> synthesize(const std::vector<std::int32_t>& tokens, float noiseScale, float speed,
                                  std::uint64_t noiseSeed) const;

    // Frames per token: ceil(exp(logw) / speed), negative ones raised to 0. Throws
    // inputProcessingFailed for a duration that is not finite, durationOverflow past the largest
    // bucket (before any integer conversion could overflow).
    static std::vector<int> durations(const std::vector<float>& logw, std::size_t count, float speed);
    // Fades both ends over min(n / 2, 120) samples.
    static void edgeFade(std::vector<float>& samples);
};

}  // namespace vocalith
