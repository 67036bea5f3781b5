#include "diarization/offline/AHCClustering.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include "diarization/DiarizationSignposts.hpp"
#include "diarization/offline/CentroidLinkage.hpp"
#include "runtime/DoubleText.hpp"

namespace vocalith {
namespace {

std::vector<std::int64_t> assignmentsFromDendrogram(const std::vector<double>& linkage, std::int64_t leafCount,
                                                    double tau) {
    if (leafCount < 1) return {};
    if (leafCount == 1) return {0};
    const std::int64_t nodes = 2 * leafCount - 1;
    std::vector<std::int64_t> first(nodes, -1), second(nodes, -1);
    std::vector<double> height(nodes, 0.0);
    for (std::int64_t i = 0; i + 1 < leafCount; ++i) {
        first[leafCount + i] = static_cast<std::int64_t>(linkage[4 * i]);
        second[leafCount + i] = static_cast<std::int64_t>(linkage[4 * i + 1]);
        height[leafCount + i] = linkage[4 * i + 2];
    }
    std::vector<std::int64_t> labels(leafCount, -1);
    std::int64_t nextLabel = 0;
    std::vector<std::int64_t> stack{nodes - 1};
    while (!stack.empty()) {
        const std::int64_t node = stack.back();
        stack.pop_back();
        if (node < 0 || node >= nodes) continue;
        if (node < leafCount) {
            if (labels[node] < 0) labels[node] = nextLabel++;
            continue;
        }
        if (height[node] <= tau) {
            std::vector<std::int64_t> leaves{node};
            while (!leaves.empty()) {
                const std::int64_t leaf = leaves.back();
                leaves.pop_back();
                if (leaf < 0 || leaf >= nodes) continue;
                if (leaf < leafCount) {
                    labels[leaf] = nextLabel;
                } else {
                    leaves.push_back(first[leaf]);
                    leaves.push_back(second[leaf]);
                }
            }
            ++nextLabel;
        } else {
            if (first[node] >= 0) stack.push_back(first[node]);
            if (second[node] >= 0) stack.push_back(second[node]);
        }
    }
    for (auto& label : labels)
        if (label < 0) label = nextLabel++;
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
    const std::size_t rowCount = rows.size();
    if (rowCount == 0) return {};
    const std::size_t dims = rows.front().size();
    if (dims == 0) return std::vector<std::int64_t>(rowCount, 0);
    if (rowCount == 1) return {0};
    const auto interval = diarizationSignposter().beginInterval("Agglomerative Hierarchical Clustering");
    std::vector<double> matrix(rowCount * dims, 0.0);
    for (std::size_t i = 0; i < rowCount; ++i) {
        double squaredNorm = 0;
        const std::size_t width = std::min<std::size_t>(dims, rows[i].size());
        for (std::size_t k = 0; k < width; ++k) squaredNorm += double(rows[i][k]) * double(rows[i][k]);
        const double scale = squaredNorm > 0 ? 1.0 / std::sqrt(squaredNorm) : 0.0;
        for (std::size_t k = 0; k < width; ++k) matrix[i * dims + k] = double(rows[i][k]) * scale;
    }
    std::vector<double> linkage(4 * (rowCount - 1), 0.0);
    const std::uint32_t status =
        computeCentroidLinkage(std::move(matrix), rowCount, dims, linkage.data(), linkage.size());
    if (status != 0) {
        logger.error("fastcluster failed with status " + std::to_string(status));
        std::vector<std::int64_t> own(rowCount);
        for (std::size_t i = 0; i < rowCount; ++i) own[i] = static_cast<std::int64_t>(i);
        return own;
    }
    const auto provisional =
        assignmentsFromDendrogram(linkage, static_cast<std::int64_t>(rowCount), clampDistanceThreshold(threshold));
    std::map<std::int64_t, std::int64_t> remap;
    std::vector<std::int64_t> out(rowCount);
    for (std::size_t i = 0; i < rowCount; ++i) {
        auto it = remap.find(provisional[i]);
        if (it == remap.end()) it = remap.emplace(provisional[i], static_cast<std::int64_t>(remap.size())).first;
        out[i] = it->second;
    }
    return out;
}

}  // namespace vocalith
