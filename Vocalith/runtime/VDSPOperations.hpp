#pragma once
// Vector operations the diarizers share.
#include <vector>

namespace vocalith {

struct VDSPOperations {
    // x / max(|x|, 1e-12); an empty vector stays empty.
    static std::vector<float> l2Normalize(const std::vector<float>& x);
    // ln(sum exp(x)) without overflow; negative infinity for an empty vector.
    static float logSumExp(const std::vector<float>& x);
};

}  // namespace vocalith
