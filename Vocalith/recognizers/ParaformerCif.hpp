#pragma once
// Continuous integrate-and-fire: sums encoder frames, weighted by their alphas, into one acoustic
// embedding per token.
#include <vector>

namespace vocalith::ParaformerCif {

struct Result {
    std::vector<std::vector<float>> embeds;
    std::vector<int> fireFrames;
};

// `alphas` must hold at least one value per row (std::invalid_argument otherwise).
Result integrateAndFireWithFireFrames(const std::vector<std::vector<float>>& encRows, const std::vector<float>& alphas);

}  // namespace vocalith::ParaformerCif
