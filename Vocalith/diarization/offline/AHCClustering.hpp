#pragma once
// The first partition of the speaker embeddings: centroid-linkage agglomerative clustering of the
// length-normalised embeddings, cut at a distance threshold. Labels count from 0 in order of first
// appearance.
#include <cstdint>
#include <span>
#include <vector>

#include "runtime/AppLogger.hpp"

namespace vocalith {

class AHCClustering {
public:
    explicit AHCClustering(AppLogger logger = AppLogger("OfflineAHC")) : logger(std::move(logger)) {}

    // Never fails: a failed linkage gives every embedding its own cluster (after an error line).
    std::vector<std::int64_t> cluster(const std::vector<std::vector<double>>& embeddingFeatures, double threshold) const;
    // The same for embeddings kept as floats: each row is widened once into the one normalised
    // copy the linkage works on, which is all the memory the clustering takes beside them.
    std::vector<std::int64_t> clusterEmbeddings(const std::vector<std::span<const float>>& embeddings, double threshold) const;

    AppLogger logger;

private:
    double clampDistanceThreshold(double threshold) const;
    template <typename Row>
    std::vector<std::int64_t> clusterRows(const std::vector<Row>& rows, double threshold) const;
};

}  // namespace vocalith
