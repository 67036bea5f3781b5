#pragma once
// Model outputs read as integers: out-of-range or NaN values must not become undefined behaviour.
#include <cmath>
#include <limits>

namespace vocalith {

inline int saturatingInt(double value) {
    if (std::isnan(value)) return 0;
    if (value >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
    if (value <= static_cast<double>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
    return static_cast<int>(value);
}

}  // namespace vocalith
