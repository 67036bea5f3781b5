#pragma once
// xoshiro256** seeded through SplitMix64: the engine's reproducible noise source.
#include <array>
#include <cstdint>

namespace vocalith {

struct SeededRNG {
    std::array<std::uint64_t, 4> state{};

    explicit SeededRNG(std::uint64_t seed);
    std::uint64_t next();
    // A uniform integer in [0, upperBound) from the low 32 bits of draws (multiply-shift with rejection).
    std::uint32_t next(std::uint32_t upperBound);
};

}  // namespace vocalith
