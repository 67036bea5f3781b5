#pragma once
// Random unit vectors, for tests that stand in for speaker embeddings and voice prints: in many
// dimensions two of them lie nearly at right angles, as two voices do.
#include <cmath>
#include <random>
#include <vector>

namespace tavro::testsupport {

inline std::vector<float> randomDirection(std::mt19937& rng, int dims) {
    std::normal_distribution<float> normal(0.0f, 1.0f);
    std::vector<float> v(static_cast<std::size_t>(dims));
    double norm = 0;
    for (float& x : v) {
        x = normal(rng);
        norm += static_cast<double>(x) * x;
    }
    for (float& x : v) x = static_cast<float>(x / std::sqrt(norm));
    return v;
}

}  // namespace tavro::testsupport
