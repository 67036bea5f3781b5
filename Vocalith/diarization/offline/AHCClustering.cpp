#include "diarization/offline/AHCClustering.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include "diarization/DiarizationSignposts.hpp"
#include "diarization/offline/CentroidLinkage.hpp"
#include "runtime/DoubleText.hpp"

namespace vocalith {
namespace {

std::vector<std::int64_t> assignmentsFromDendrogram(const std::vector<double>& linkage, std::int64_t n, double tau) {
    if (n < 1) return {};
    if (n == 1) return {0};
    const std::int64_t nodes = 2 * n - 1;
    std::vector<std::int64_t> first(nodes, -1), second(nodes, -1);
    std::vector<double> height(nodes, 0.0);
    for (std::int64_t i = 0; i + 1 < n; ++i) {
        first[n + i] = static_cast<std::int64_t>(linkage[4 * i]);
        second[n + i] = static_cast<std::int64_t>(linkage[4 * i + 1]);
        height[n + i] = linkage[4 * i + 2];
    }
    std::vector<std::int64_t> labels(n, -1);
    std::int64_t c = 0;
    std::vector<std::int64_t> stack{nodes - 1};
    while (!stack.empty()) {
        const std::int64_t h = stack.back();
        stack.pop_back();
        if (h < 0 || h >= nodes) continue;
        if (h < n) {
            if (labels[h] < 0) labels[h] = c++;
            continue;
        }
        if (height[h] <= tau) {
            std::vector<std::int64_t> leaves{h};
            while (!leaves.empty()) {
                const std::int64_t x = leaves.back();
                leaves.pop_back();
                if (x < 0 || x >= nodes) continue;
                if (x < n) {
                    labels[x] = c;
                } else {
                    leaves.push_back(first[x]);
                    leaves.push_back(second[x]);
                }
            }
            ++c;
        } else {
            if (first[h] >= 0) stack.push_back(first[h]);
            if (second[h] >= 0) stack.push_back(second[h]);
        }
    }
    for (auto& l : labels)
        if (l < 0) l = c++;
    return labels;
}

}  // namespace

double AHCClustering::clampDistanceThreshold(double threshold) const {
    if (std::isnan(threshold)) {
        logger.warning("Clustering threshold is NaN; disabling AHC merging");
        return 0;
    }
    if (threshold < 0 || threshold > 2) {
        logger.warning("Clustering threshold " + doubleText(threshold) + " outside [0, 2]; clamping");
        return std::min(std::max(threshold, 0.0), 2.0);
    }
    return threshold;
}

std::vector<std::int64_t> AHCClustering::cluster(const std::vector<std::vector<double>>& rows, double threshold) const {
    return clusterRows(rows, threshold);
}

std::vector<std::int64_t> AHCClustering::clusterEmbeddings(const std::vector<std::span<const float>>& rows, double threshold) const {
    return clusterRows(rows, threshold);
}

template <typename Row>
std::vector<std::int64_t> AHCClustering::clusterRows(const std::vector<Row>& rows, double threshold) const {
    const std::size_t n = rows.size();
    if (n == 0) return {};
    const std::size_t d = rows.front().size();
    if (d == 0) return std::vector<std::int64_t>(n, 0);
    if (n == 1) return {0};
    const auto interval = diarizationSignposter().beginInterval("Agglomerative Hierarchical Clustering");
    std::vector<double> matrix(n * d, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        double s = 0;
        const std::size_t m = std::min<std::size_t>(d, rows[i].size());
        for (std::size_t k = 0; k < m; ++k) s += double(rows[i][k]) * double(rows[i][k]);
        const double scale = s > 0 ? 1.0 / std::sqrt(s) : 0.0;
        for (std::size_t k = 0; k < m; ++k) matrix[i * d + k] = double(rows[i][k]) * scale;
    }
    std::vector<double> linkage(4 * (n - 1), 0.0);
    const std::uint32_t status = computeCentroidLinkage(std::move(matrix), n, d, linkage.data(), linkage.size());
    if (status != 0) {
        logger.error("fastcluster failed with status " + std::to_string(status));
        std::vector<std::int64_t> own(n);
        for (std::size_t i = 0; i < n; ++i) own[i] = static_cast<std::int64_t>(i);
        return own;
    }
    const auto provisional = assignmentsFromDendrogram(linkage, static_cast<std::int64_t>(n), clampDistanceThreshold(threshold));
    std::map<std::int64_t, std::int64_t> remap;
    std::vector<std::int64_t> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        auto it = remap.find(provisional[i]);
        if (it == remap.end()) it = remap.emplace(provisional[i], static_cast<std::int64_t>(remap.size())).first;
        out[i] = it->second;
    }
    return out;
}

}  // namespace vocalith
