#pragma once
// Linear resampling of a frame mask from n to m frames (pixel-centre alignment, edges clamped).
#include <cstdint>
#include <vector>

namespace vocalith::WeightInterpolation {

struct InterpolationCoefficients {
    InterpolationCoefficients(std::int64_t inputLength, std::int64_t outputLength);
    std::vector<float> interpolate(const std::vector<float>& input) const;

    std::vector<std::int64_t> lowerIndices;
    std::vector<std::int64_t> upperIndices;
    std::vector<float> lowerWeights;
    std::vector<float> upperWeights;
    std::int64_t maxUpperIndex = 0;
    std::int64_t outputLength = 0;
};

}  // namespace vocalith::WeightInterpolation
