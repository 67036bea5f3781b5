#include "tts/pockettts/SeededRNG.hpp"

namespace vocalith {

namespace {
constexpr std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

constexpr std::uint64_t mix(std::uint64_t z) {
    z ^= z >> 30;
    z *= 0xBF58476D1CE4E5B9ULL;
    z ^= z >> 27;
    z *= 0x94D049BB133111EBULL;
    z ^= z >> 31;
    return z;
}
}  // namespace

SeededRNG::SeededRNG(std::uint64_t seed) {
    for (std::uint64_t k = 0; k < 4; ++k) state[k] = mix(seed + (k + 1) * 0x9E3779B97F4A7C15ULL);
}

std::uint64_t SeededRNG::next() {
    auto& s = state;
    const std::uint64_t result = rotl(s[1] * 5, 7) * 9;
    const std::uint64_t t = s[1] << 17;
    s[2] ^= s[0];
    s[3] ^= s[1];
    s[1] ^= s[2];
    s[0] ^= s[3];
    s[2] ^= t;
    s[3] = rotl(s[3], 45);
    return result;
}

std::uint32_t SeededRNG::next(std::uint32_t upperBound) {
    auto r = static_cast<std::uint32_t>(next());
    std::uint64_t m = static_cast<std::uint64_t>(r) * upperBound;
    if (static_cast<std::uint32_t>(m) < upperBound) {
        const std::uint32_t t = (0u - upperBound) % upperBound;
        while (static_cast<std::uint32_t>(m) < t) {
            r = static_cast<std::uint32_t>(next());
            m = static_cast<std::uint64_t>(r) * upperBound;
        }
    }
    return static_cast<std::uint32_t>(m >> 32);
}

}  // namespace vocalith
