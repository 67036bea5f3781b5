#include "tts/styletts2/StyleTTS2NoiseSource.hpp"

#include <cmath>
#include <numbers>

namespace vocalith {

double StyleTTS2NoiseSource::nextUniform() {
    state += 0x9E3779B97F4A7C15ull;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z = z ^ (z >> 31);
    return static_cast<double>(z >> 11) * 0x1.0p-53;
}

float StyleTTS2NoiseSource::nextGaussian() {
    double u1 = nextUniform();
    double u2 = nextUniform();
    // ln(0) would be infinite; the smallest normal double keeps the draw finite.
    if (u1 == 0.0) u1 = 0x1.0p-1022;
    if (u2 == 0.0) u2 = 0x1.0p-1022;
    return static_cast<float>(std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2));
}

std::vector<float> StyleTTS2NoiseSource::nextGaussianArray(std::size_t count) {
    std::vector<float> values;
    values.reserve(count);
    for (std::size_t i = 0; i < count; ++i) values.push_back(nextGaussian());
    return values;
}

}  // namespace vocalith
