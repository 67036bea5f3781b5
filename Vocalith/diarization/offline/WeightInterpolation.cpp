#include "diarization/offline/WeightInterpolation.hpp"

#include <algorithm>
#include <cmath>

namespace vocalith::WeightInterpolation {

InterpolationCoefficients::InterpolationCoefficients(std::int64_t n, std::int64_t m) : outputLength(std::max<std::int64_t>(m, 0)) {
    if (n < 1 || m < 1) return;
    const float scale = static_cast<float>(m) / static_cast<float>(n);
    lowerIndices.resize(m);
    upperIndices.resize(m);
    lowerWeights.resize(m);
    upperWeights.resize(m);
    for (std::int64_t i = 0; i < m; ++i) {
        float p = (static_cast<float>(i) + 0.5f) / scale - 0.5f;
        if (p > static_cast<float>(n - 1)) p = static_cast<float>(n - 1);
        if (p <= 0) p = 0;
        const std::int64_t lower = static_cast<std::int64_t>(std::floor(p));
        const std::int64_t upper = std::min(n - 1, lower + 1);
        const float fraction = p - static_cast<float>(lower);
        lowerIndices[i] = lower;
        upperIndices[i] = upper;
        lowerWeights[i] = 1.0f - fraction;
        upperWeights[i] = fraction;
        maxUpperIndex = std::max(maxUpperIndex, upper);
    }
}

std::vector<float> InterpolationCoefficients::interpolate(const std::vector<float>& input) const {
    if (input.empty() || static_cast<std::int64_t>(input.size()) <= maxUpperIndex) return {};
    std::vector<float> out(lowerIndices.size());
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = input[lowerIndices[i]] * lowerWeights[i] + input[upperIndices[i]] * upperWeights[i];
    return out;
}

}  // namespace vocalith::WeightInterpolation
