#pragma once
// The package's seeded generator for the synthesis engines: SplitMix64 over one state that starts
// as the seed itself. One generator per synthesis call, passed by reference through its stages.
#include <algorithm>
#include <cmath>
#include <cstdint>

namespace vocalith {

struct SplitMix64 {
    std::uint64_t state;

    explicit SplitMix64(std::uint64_t seed) : state(seed) {}

    std::uint64_t next() {
        state += 0x9E3779B97F4A7C15ull;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

    // In [0, 1).
    double nextUniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    float nextUniformFloat() { return static_cast<float>(nextUniform()); }

    // Two uniform draws, u1 first.
    float nextGaussian() {
        const double u1 = nextUniform();
        const double u2 = nextUniform();
        return static_cast<float>(std::sqrt(-2.0 * std::log(std::max(u1, 1e-12))) * std::cos(6.283185307179586 * u2));
    }
};

}  // namespace vocalith
