#pragma once
// Seeded standard-normal noise (SplitMix64 into Box-Muller), reproducible bit for bit across runs
// and shared by the engines that need the same noise for the same seed. Copies are independent.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vocalith {

struct StyleTTS2NoiseSource {
    static constexpr std::uint64_t zeroSeedReplacement = 0xDEADBEEFCAFEBABEull;

    std::uint64_t state;

    explicit StyleTTS2NoiseSource(std::uint64_t seed) : state(seed == 0 ? zeroSeedReplacement : seed) {}

    float nextGaussian();
    std::vector<float> nextGaussianArray(std::size_t count);

private:
    double nextUniform();
};

}  // namespace vocalith
