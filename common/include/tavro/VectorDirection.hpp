#pragma once
// Whether an embedding has a direction: its norm must be a normal positive number. All zeros, all
// -0.0 or only denormal components are a model's failure, not a voice: every distance to such a
// vector is meaningless, so clustering over it splits or merges speakers at random.
#include <cmath>
#include <limits>
#include <span>

namespace tavro {

inline bool hasDirection(std::span<const float> vector) {
    double squared = 0;
    for (const float x : vector) squared += static_cast<double>(x) * static_cast<double>(x);
    return std::isfinite(squared) && squared >= static_cast<double>(std::numeric_limits<float>::min());
}

}  // namespace tavro
