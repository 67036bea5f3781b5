#include "recognizers/ParaformerCif.hpp"

#include <stdexcept>

#include "recognizers/ParaformerConfig.hpp"

namespace vocalith::ParaformerCif {

Result integrateAndFireWithFireFrames(const std::vector<std::vector<float>>& encRows, const std::vector<float>& alphas) {
    const std::size_t dim = encRows.empty() ? static_cast<std::size_t>(ParaformerConfig::encoderDim) : encRows[0].size();
    const std::size_t t = encRows.size();
    if (alphas.size() < t) throw std::invalid_argument("integrate-and-fire: fewer alphas than encoder rows");
    for (const auto& row : encRows)
        if (row.size() < dim) throw std::invalid_argument("integrate-and-fire: encoder row too short");
    Result result;
    std::vector<float> acc(dim, 0.0f);
    const std::vector<float> zeros(dim, 0.0f);
    float weight = 0.0f;
    for (std::size_t i = 0; i <= t; ++i) {
        const bool tail = i == t;
        const float a = tail ? ParaformerConfig::cifTailThreshold : alphas[i];
        const std::vector<float>& row = tail ? zeros : encRows[i];
        weight += a;
        if (weight < ParaformerConfig::cifThreshold) {
            for (std::size_t d = 0; d < dim; ++d) acc[d] += a * row[d];
            continue;
        }
        const float rest = weight - ParaformerConfig::cifThreshold;
        const float used = a - rest;
        for (std::size_t d = 0; d < dim; ++d) acc[d] += used * row[d];
        result.embeds.push_back(acc);
        result.fireFrames.push_back(static_cast<int>(i));
        for (std::size_t d = 0; d < dim; ++d) acc[d] = rest * row[d];
        weight = rest;
    }
    return result;
}

}  // namespace vocalith::ParaformerCif
