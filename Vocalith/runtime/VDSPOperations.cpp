#include "runtime/VDSPOperations.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "accelerate/vDSP.hpp"
#include "accelerate/vForce.hpp"

namespace vocalith {

using namespace platform::accelerate;

std::vector<float> VDSPOperations::l2Normalize(const std::vector<float>& x) {
    if (x.empty()) return x;
    float dot = 0.0f;
    vDSP_dotpr(x.data(), 1, x.data(), 1, &dot, x.size());
    const float scale = 1.0f / std::max(std::sqrt(dot), 1e-12f);
    std::vector<float> out(x.size());
    vDSP_vsmul(x.data(), 1, &scale, out.data(), 1, x.size());
    return out;
}

float VDSPOperations::logSumExp(const std::vector<float>& x) {
    if (x.empty()) return -std::numeric_limits<float>::infinity();
    float m = 0.0f;
    vDSP_maxv(x.data(), 1, &m, x.size());
    const float negM = -m;
    std::vector<float> shifted(x.size());
    vDSP_vsadd(x.data(), 1, &negM, shifted.data(), 1, x.size());
    const int n = static_cast<int>(x.size());
    vvexpf(shifted.data(), shifted.data(), &n);
    float sum = 0.0f;
    vDSP_sve(shifted.data(), 1, &sum, x.size());
    return m + std::log(sum);
}

}  // namespace vocalith
