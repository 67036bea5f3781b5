#pragma once
// The frequency of a tone from its rising zero crossings.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tapedeck::test {

inline double zeroCrossingHz(const std::vector<std::int16_t>& s, double rate) {
    int first = -1, last = -1, count = 0;
    for (std::size_t i = 1; i < s.size(); ++i) {
        if (s[i - 1] < 0 && s[i] >= 0) {
            if (first < 0) first = static_cast<int>(i);
            last = static_cast<int>(i);
            ++count;
        }
    }
    return count < 2 ? 0.0 : (count - 1) * rate / (last - first);
}

}  // namespace tapedeck::test
