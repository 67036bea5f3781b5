#pragma once
// Every time that a reply carries, in seconds as a person reads them: to the millisecond, so that
// arithmetic noise (0.7999999999999999, a 32-bit 0.3 widened to 0.30000001192092896) never
// reaches the host. The JSON writer prints the shortest text that reads back as the value.
#include <cmath>

namespace tavro {

inline double jsonSeconds(double seconds) {
    const double ms = std::round(seconds * 1000.0);
    // Non-finite times stay what they are, for the writer to refuse; beyond 2^53 ms nothing rounds.
    if (!std::isfinite(ms) || std::fabs(ms) > 9.0e15) return seconds;
    return ms / 1000.0 + 0.0;  // + 0.0: no "-0.0"
}

}  // namespace tavro
