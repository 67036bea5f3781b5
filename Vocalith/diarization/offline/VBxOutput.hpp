#pragma once
// What VBx leaves: responsibilities, mixture weights, hard labels and, once the speaker count was
// forced into its bounds, the re-clustered centroids.
#include <cstdint>
#include <optional>
#include <vector>

namespace vocalith {

struct VBxOutput {
    static constexpr double activeClusterEpsilon = 1e-7;

    std::vector<std::vector<double>> gamma;
    std::vector<double> pi;
    std::vector<std::vector<std::int64_t>> hardClusters;
    std::vector<std::vector<double>> centroids;
    std::int64_t numClusters = 0;
    std::vector<double> elbos;
    bool wasAdjusted = false;
    std::optional<std::int64_t> originalClusterCount;

    // Weights above the epsilon; numClusters when there are no weights.
    std::int64_t activeClusterCount() const;
    // Distinct arg-max columns of the gamma rows (ties to the lowest); activeClusterCount when none.
    std::int64_t assignedClusterCount() const;
};

}  // namespace vocalith
