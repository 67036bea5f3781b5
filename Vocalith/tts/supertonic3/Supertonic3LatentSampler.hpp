#pragma once
// The starting noise of the flow-matching loop and its frame mask. Layouts: latent [B, C, L] and
// mask [B, L], flat, row-major (frame index fastest).
#include <cstdint>
#include <functional>
#include <vector>

namespace vocalith::Supertonic3LatentSampler {

struct Dims {
    std::int64_t bsz = 0;
    std::int64_t channels = 0;
    std::int64_t length = 0;
};

struct NoisyLatent {
    std::vector<float> noisyLatent;
    std::vector<float> latentMask;
    Dims dims;
};

// A uniform value in [0, 1).
using Rng = std::function<float()>;

// Durations in seconds, finite and not negative. Calls rng twice per latent value.
NoisyLatent sampleNoisyLatent(const std::vector<float>& durations, std::int64_t sampleRate,
                              std::int64_t baseChunkSize, std::int64_t chunkCompress, std::int64_t latentDim,
                              const Rng& rng);

// count(lengths) x maxLen; row i starts with min(lengths[i], maxLen) ones.
std::vector<float> mask(const std::vector<std::int64_t>& lengths, std::int64_t maxLen);

// Draws of the system's random source with 24 random bits: r x 2^-24.
Rng systemRng();

}  // namespace vocalith::Supertonic3LatentSampler
