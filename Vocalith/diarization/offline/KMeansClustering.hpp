#pragma once
// Seeded k-means on length-normalised embeddings, with restarts; VBx falls back to it when the
// speaker count leaves the requested bounds.
#include <cstdint>
#include <optional>
#include <vector>

namespace vocalith::KMeansClustering {

// Knuth's MMIX linear congruential generator, Lemire's bounded draws, Fisher-Yates shuffles.
class SeededRNG {
public:
    explicit SeededRNG(std::uint64_t seed) : state(seed) {}
    std::uint64_t next();
    std::uint64_t uniform(std::uint64_t n);
    template <typename T>
    void shuffle(std::vector<T>& items) {
        if (items.size() < 2) return;
        for (std::size_t i = 0; i + 1 < items.size(); ++i) {
            const std::size_t j = static_cast<std::size_t>(uniform(items.size() - i));
            std::swap(items[i], items[i + j]);
        }
    }
    std::uint64_t state;
};

struct Result {
    std::vector<std::int64_t> clusters;
    std::vector<std::vector<double>> centroids;
};

Result clusterWithCentroids(const std::vector<std::vector<double>>& embeddings, std::int64_t numClusters,
                            std::int64_t maxIterations, std::optional<std::uint64_t> seed = std::nullopt);
Result clusterWithCentroidsNInit(const std::vector<std::vector<double>>& embeddings, std::int64_t numClusters,
                                 std::int64_t maxIterations, std::int64_t nInit, std::uint64_t baseSeed);

}  // namespace vocalith::KMeansClustering
