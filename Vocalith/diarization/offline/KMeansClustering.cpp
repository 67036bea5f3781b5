#include "diarization/offline/KMeansClustering.hpp"

#include <cmath>
#include <string>

#include "diarization/DiarizationSignposts.hpp"
#include "runtime/AppLogger.hpp"

namespace vocalith::KMeansClustering {
namespace {

__extension__ typedef unsigned __int128 UInt128;

constexpr double maxDouble = 1.7976931348623157e308;

const AppLogger& logger() {
    static const AppLogger instance("KMeansClustering");
    return instance;
}

std::vector<std::vector<double>> normalizeEmbeddings(const std::vector<std::vector<double>>& embeddings) {
    auto out = embeddings;
    for (auto& row : out) {
        double s = 0;
        for (double x : row) s += x * x;
        const double norm = std::sqrt(s);
        if (norm > 1e-10)
            for (double& x : row) x *= 1.0 / norm;
    }
    return out;
}

double squaredDistance(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size()) return maxDouble;
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const double difference = a[i] - b[i];
        sum += difference * difference;
    }
    return sum;
}

std::vector<std::vector<double>> updateCentroids(const std::vector<std::vector<double>>& embeddings,
                                                 const std::vector<std::int64_t>& assignments,
                                                 std::int64_t clusterCount, std::size_t dimension, SeededRNG& rng) {
    std::vector<std::vector<double>> sums(static_cast<std::size_t>(clusterCount), std::vector<double>(dimension, 0.0));
    std::vector<std::int64_t> counts(static_cast<std::size_t>(clusterCount), 0);
    for (std::size_t i = 0; i < embeddings.size(); ++i) {
        const auto cluster = assignments[i];
        if (cluster < 0 || cluster >= clusterCount) continue;
        for (std::size_t dim = 0; dim < dimension && dim < embeddings[i].size(); ++dim)
            sums[cluster][dim] += embeddings[i][dim];
        ++counts[cluster];
    }
    for (std::int64_t cluster = 0; cluster < clusterCount; ++cluster) {
        if (counts[cluster] > 0) {
            const double scale = 1.0 / static_cast<double>(counts[cluster]);
            for (double& value : sums[cluster]) value *= scale;
        } else if (!embeddings.empty()) {
            sums[cluster] = embeddings[static_cast<std::size_t>(rng.uniform(embeddings.size()))];
        }
    }
    return sums;
}

std::vector<std::int64_t> assign(const std::vector<std::vector<double>>& points,
                                 const std::vector<std::vector<double>>& centroids) {
    std::vector<std::int64_t> labels(points.size(), 0);
    for (std::size_t i = 0; i < points.size(); ++i) {
        double best = 0;
        for (std::size_t c = 0; c < centroids.size(); ++c) {
            const double d = squaredDistance(points[i], centroids[c]);
            if (c == 0 || d < best) best = d, labels[i] = static_cast<std::int64_t>(c);
        }
    }
    return labels;
}

}  // namespace

std::uint64_t SeededRNG::next() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return state;
}

std::uint64_t SeededRNG::uniform(std::uint64_t n) {
    if (n == 0) return 0;
    const std::uint64_t threshold = (0 - n) % n;
    for (;;) {
        const UInt128 product = static_cast<UInt128>(next()) * n;
        if (static_cast<std::uint64_t>(product) >= threshold) return static_cast<std::uint64_t>(product >> 64);
    }
}

Result clusterWithCentroids(const std::vector<std::vector<double>>& embeddings, std::int64_t numClusters,
                            std::int64_t maxIterations, std::optional<std::uint64_t> seed) {
    const auto interval = diarizationSignposter().beginInterval("KMeans Clustering");
    Result out;
    if (embeddings.empty()) return out;
    const std::int64_t count = static_cast<std::int64_t>(embeddings.size());
    if (embeddings.front().empty() || numClusters <= 0) {
        out.clusters.assign(embeddings.size(), 0);
        return out;
    }
    if (numClusters >= count) {
        for (std::int64_t i = 0; i < count; ++i) out.clusters.push_back(i);
        out.centroids = embeddings;
        return out;
    }
    const std::int64_t k = numClusters;
    SeededRNG rng(seed.value_or(0));
    const auto points = normalizeEmbeddings(embeddings);
    std::vector<std::int64_t> order(embeddings.size());
    for (std::int64_t i = 0; i < count; ++i) order[i] = i;
    rng.shuffle(order);
    std::vector<std::vector<double>> centroids;
    for (std::int64_t c = 0; c < k; ++c) centroids.push_back(points[order[c]]);
    const std::size_t dimension = embeddings.front().size();
    std::vector<std::int64_t> previous(embeddings.size(), 0);
    for (std::int64_t t = 0; t < maxIterations; ++t) {
        auto labels = assign(points, centroids);
        if (labels == previous) return {labels, centroids};
        centroids = updateCentroids(points, labels, k, dimension, rng);
        if (t >= 81) logger().warning("K-Means slow convergence at iteration " + std::to_string(t + 1));
        previous = std::move(labels);
    }
    return {previous, centroids};
}

Result clusterWithCentroidsNInit(const std::vector<std::vector<double>>& embeddings, std::int64_t numClusters,
                                 std::int64_t maxIterations, std::int64_t nInit, std::uint64_t baseSeed) {
    if (numClusters < static_cast<std::int64_t>(embeddings.size()) && nInit > 1) {
        const auto points = normalizeEmbeddings(embeddings);
        Result best;
        double bestInertia = 0;
        for (std::int64_t r = 0; r < nInit; ++r) {
            auto run = clusterWithCentroids(embeddings, numClusters, maxIterations, baseSeed + static_cast<std::uint64_t>(r));
            double inertia = 0;
            for (std::size_t i = 0; i < points.size(); ++i) {
                const auto c = run.clusters[i];
                if (c < 0 || c >= static_cast<std::int64_t>(run.centroids.size())) continue;
                inertia += squaredDistance(points[i], run.centroids[c]);
            }
            if (r == 0 || inertia < bestInertia) bestInertia = inertia, best = std::move(run);
        }
        return best;
    }
    return clusterWithCentroids(embeddings, numClusters, maxIterations, baseSeed);
}

}  // namespace vocalith::KMeansClustering
