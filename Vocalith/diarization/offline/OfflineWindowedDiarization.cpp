#include "diarization/offline/OfflineWindowedDiarization.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <numeric>

#include "diarization/ModelLoading.hpp"
#include "diarization/offline/CentroidLinkage.hpp"
#include "diarization/offline/OfflineClustering.hpp"
#include "diarization/offline/OfflineDiarizationError.hpp"

namespace vocalith {

namespace {

using Rows = std::vector<std::vector<double>>;

using diarizer_models::secondsSince;
using OfflineClustering::unit;

double distance(const std::vector<double>& a, const std::vector<double>& b) {
    double s = 0;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) s += (a[i] - b[i]) * (a[i] - b[i]);
    return std::sqrt(s);
}

}  // namespace

std::vector<OfflineWindowedDiarization::Piece> OfflineWindowedDiarization::plan(std::int64_t chunkCount,
                                                                                std::int64_t windowChunks) {
    std::vector<Piece> pieces;
    if (chunkCount <= 0) return pieces;
    const std::int64_t per = std::max<std::int64_t>(windowChunks, 1);
    const std::int64_t count = chunkCount / per + (chunkCount % per > 0 ? 1 : 0);
    const std::int64_t base = chunkCount / count, extra = chunkCount % count;
    std::int64_t first = 0;
    for (std::int64_t p = 0; p < count; ++p) {
        const std::int64_t size = base + (p < extra ? 1 : 0);
        pieces.push_back({first, first + size});
        first += size;
    }
    return pieces;
}

OfflineWindowedDiarization::OfflineWindowedDiarization(OfflineDiarizerConfig config, PLDATransform plda,
                                                       OfflineReconstruction::SpanEmbedder spanEmbedder,
                                                       double frameDuration, std::int64_t localSpeakers,
                                                       std::optional<std::int64_t> frameLimit, AppLogger logger)
    : config_(std::move(config)),
      plda_(std::move(plda)),
      logger_(std::move(logger)),
      reconstruction_(config_),
      timeline_(reconstruction_, frameDuration, localSpeakers, centroids_, std::move(spanEmbedder), frameLimit, true),
      keepEmbeddings_(config_.export_.embeddingsPath.has_value() || config_.exposeChunkEmbeddings) {}

// Each of the piece's speakers (with embeddings of its own) is the speaker known before the piece
// nearest it, when that is within the clustering threshold: several of one piece may be the same
// one (a piece that must find more speakers than it hears splits a voice). The others are new.
std::vector<std::int64_t> OfflineWindowedDiarization::join(const Rows& centroids,
                                                           const std::vector<std::int64_t>& counts) {
    const double tau =
        std::clamp(std::isnan(config_.clustering.threshold) ? 0.0 : config_.clustering.threshold, 0.0, 2.0);
    std::vector<std::int64_t> map(centroids.size(), -1);
    Rows known;
    for (const auto& centroid : centroids_) known.push_back(unit(centroid));
    for (std::size_t k = 0; k < centroids.size(); ++k) {
        if (counts[k] <= 0) continue;
        const auto unitCentroid = unit(centroids[k]);
        double least = std::numeric_limits<double>::infinity();
        for (std::size_t j = 0; j < known.size(); ++j)
            if (const double dist = distance(unitCentroid, known[j]); dist <= tau && dist < least)
                least = dist, map[k] = static_cast<std::int64_t>(j);
    }
    for (std::size_t k = 0; k < centroids.size(); ++k) {
        if (counts[k] <= 0) continue;
        const double frameWeight = static_cast<double>(counts[k]);
        if (map[k] < 0) {
            map[k] = static_cast<std::int64_t>(centroids_.size());
            sums_.emplace_back(centroids[k].size(), 0.0);
            weights_.push_back(0);
            centroids_.emplace_back();
        }
        auto& sum = sums_[static_cast<std::size_t>(map[k])];
        if (sum.size() < centroids[k].size()) sum.resize(centroids[k].size(), 0.0);
        for (std::size_t dim = 0; dim < centroids[k].size(); ++dim) sum[dim] += frameWeight * centroids[k][dim];
        auto& weight = weights_[static_cast<std::size_t>(map[k])];
        weight += frameWeight;
        auto& mean = centroids_[static_cast<std::size_t>(map[k])];
        mean.resize(sum.size());
        for (std::size_t dim = 0; dim < sum.size(); ++dim) mean[dim] = sum[dim] / weight;
    }
    return map;
}

void OfflineWindowedDiarization::addPiece(std::int64_t firstChunk, std::span<const double> offsets,
                                          std::span<const FrameRows> weights, std::vector<TimedEmbedding> embeddings) {
    const auto start = std::chrono::steady_clock::now();
    ++pieces_;
    const std::int64_t chunks = static_cast<std::int64_t>(std::min(offsets.size(), weights.size()));
    std::int64_t speakers = 0;
    for (const auto& windowWeights : weights)
        speakers = std::max<std::int64_t>(speakers, static_cast<std::int64_t>(windowWeights.width()));
    // [window of the piece][local speaker] -> joined speaker.
    std::vector<std::vector<std::int64_t>> table(static_cast<std::size_t>(chunks),
                                                 std::vector<std::int64_t>(static_cast<std::size_t>(speakers), -2));
    if (!embeddings.empty()) {
        const auto clusters = OfflineClustering::cluster(embeddings, plda_, config_, logger_);
        trainingCount_ += static_cast<std::int64_t>(OfflineClustering::selectTrainingEmbeddings(embeddings).size());
        const std::int64_t clusterCount = static_cast<std::int64_t>(clusters.centroids.size());
        std::vector<std::int64_t> counts(static_cast<std::size_t>(clusterCount), 0);
        for (auto cluster : clusters.assignments)
            if (cluster >= 0 && cluster < clusterCount) ++counts[static_cast<std::size_t>(cluster)];
        const auto map = join(clusters.centroids, counts);
        const auto joined = [&](std::int64_t cluster) {
            return cluster >= 0 && cluster < clusterCount ? map[static_cast<std::size_t>(cluster)] : std::int64_t{-2};
        };
        for (std::size_t i = 0; i < embeddings.size(); ++i) {
            const auto chunk = embeddings[i].chunkIndex - firstChunk, speaker = embeddings[i].speakerIndex;
            const auto joinedSpeaker = joined(clusters.assignments[i]);
            if (chunk >= 0 && chunk < chunks && speaker >= 0 && speaker < speakers && joinedSpeaker >= 0)
                table[chunk][speaker] = joinedSpeaker;
        }
        OfflineClustering::logAssignments(clusters.assignments, clusterCount, secondsSince(start), logger_);
        logger_.debug("Clustering piece " + std::to_string(pieces_) + " (windows " + std::to_string(firstChunk) + "-" +
                      std::to_string(firstChunk + chunks) + "): " + std::to_string(clusterCount) + " speakers, " +
                      std::to_string(centroids_.size()) + " joined so far");
        if (keepEmbeddings_) {
            // An embedding left without a cluster is labelled by its best one; when that cluster
            // got no embedding and so joined no speaker, by the joined speaker nearest it.
            const auto best = OfflineClustering::labelsForChunkEmbeddings(clusters);
            const auto nearest = [&](std::int64_t cluster) {
                std::int64_t chosen = 0;
                double least = std::numeric_limits<double>::infinity();
                const auto unitCentroid = unit(clusters.centroids[static_cast<std::size_t>(cluster)]);
                for (std::size_t joinedSpeaker = 0; joinedSpeaker < centroids_.size(); ++joinedSpeaker)
                    if (const double dist = distance(unitCentroid, unit(centroids_[joinedSpeaker])); dist < least)
                        least = dist, chosen = static_cast<std::int64_t>(joinedSpeaker);
                return chosen;
            };
            for (std::size_t i = 0; i < embeddings.size(); ++i) {
                const auto bestCluster = best[i];
                assignments_.push_back(joined(clusters.assignments[i]));
                labels_.push_back(joined(bestCluster) >= 0                         ? joined(bestCluster)
                                  : bestCluster >= 0 && bestCluster < clusterCount ? nearest(bestCluster)
                                                                                   : 0);
                embeddings_.push_back(std::move(embeddings[i]));
            }
        }
    }
    clusteringSeconds_ += secondsSince(start);
    for (std::int64_t j = 0; j < chunks; ++j) timeline_.addWindow(offsets[j], weights[j], table[j]);
}

// The joined speakers merged as the linkage merges a whole recording's embeddings: closest first
// while closer than the clustering threshold (speakers that pieces made apart before either could
// be told alike), then on down to the upper bound when one is given; never below the lower bound
// (below it nothing is left to split). Returns the final speaker of every joined one.
std::vector<std::int64_t> OfflineWindowedDiarization::finalSpeakers() {
    const std::int64_t joinedCount = static_cast<std::int64_t>(centroids_.size());
    std::vector<std::int64_t> group(static_cast<std::size_t>(joinedCount));
    std::iota(group.begin(), group.end(), 0);
    if (joinedCount <= 1) return group;
    const auto constraints = OfflineClustering::constraintsOf(config_, trainingCount_);
    const std::size_t dims = centroids_.front().size();
    std::vector<double> points;
    std::vector<std::size_t> sizes;
    for (std::int64_t speaker = 0; speaker < joinedCount; ++speaker) {
        const auto unitCentroid = unit(centroids_[speaker]);
        points.insert(points.end(), unitCentroid.begin(), unitCentroid.end());
        points.resize(static_cast<std::size_t>(speaker + 1) * dims, 0.0);
        sizes.push_back(static_cast<std::size_t>(std::max(1.0, weights_[speaker])));
    }
    std::vector<double> linkage(4 * static_cast<std::size_t>(joinedCount - 1), 0.0);
    const auto status = computeCentroidLinkage(std::move(points), static_cast<std::size_t>(joinedCount), dims,
                                               linkage.data(), linkage.size(), sizes);
    if (status != 0) {
        logger_.error("fastcluster failed with status " + std::to_string(status));
        return group;
    }
    const double tau =
        std::clamp(std::isnan(config_.clustering.threshold) ? 0.0 : config_.clustering.threshold, 0.0, 2.0);
    std::int64_t merges = 0;
    while (merges < joinedCount - 1 && linkage[4 * static_cast<std::size_t>(merges) + 2] <= tau) ++merges;
    std::int64_t target = joinedCount - merges;
    if (merges > 0)
        logger_.debug("Joined speakers within the clustering threshold: " + std::to_string(joinedCount) + " become " +
                      std::to_string(target));
    if (constraints) {
        if (target < constraints->minSpeakers) target = std::min(joinedCount, constraints->minSpeakers);
        if (joinedCount < constraints->minSpeakers)
            logger_.info("Speaker count " + std::to_string(joinedCount) + " below the lower bound " +
                         std::to_string(constraints->minSpeakers) +
                         "; a recording clustered in pieces keeps the speakers its pieces found");
        if (target > constraints->maxSpeakers) {
            logger_.info("Speaker count " + std::to_string(target) + " outside bounds [" +
                         std::to_string(constraints->minSpeakers) + ", " + std::to_string(constraints->maxSpeakers) +
                         "]; joining the closest speakers to " + std::to_string(constraints->maxSpeakers));
            target = constraints->maxSpeakers;
        }
    }
    // Node G + i (G = joinedCount) is made by linkage row i; the first G - target rows leave `target` groups.
    std::vector<std::int64_t> parent(static_cast<std::size_t>(2 * joinedCount - 1), -1);
    for (std::int64_t i = 0; i < joinedCount - target; ++i)
        for (int side = 0; side < 2; ++side) parent[static_cast<std::size_t>(linkage[4 * i + side])] = joinedCount + i;
    for (std::int64_t speaker = 0; speaker < joinedCount; ++speaker) {
        std::int64_t top = speaker;
        while (parent[static_cast<std::size_t>(top)] >= 0) top = parent[static_cast<std::size_t>(top)];
        group[speaker] = top;
    }
    return group;
}

OfflineWindowedDiarization::Outcome OfflineWindowedDiarization::finish() {
    const auto start = std::chrono::steady_clock::now();
    if (trainingCount_ == 0) throw OfflineDiarizationError::noSpeechDetected();
    const auto group = finalSpeakers();
    // Final speakers numbered in the order their first joined speaker was found.
    std::map<std::int64_t, std::int64_t> number;
    std::vector<std::int64_t> finalOf(group.size());
    for (std::size_t joinedSpeaker = 0; joinedSpeaker < group.size(); ++joinedSpeaker) {
        auto it = number.try_emplace(group[joinedSpeaker], static_cast<std::int64_t>(number.size())).first;
        finalOf[joinedSpeaker] = it->second;
    }
    const std::size_t finalCount = number.size();
    Rows sums(finalCount), finalCentroids(finalCount);
    std::vector<double> weight(finalCount, 0.0);
    for (std::size_t joinedSpeaker = 0; joinedSpeaker < group.size(); ++joinedSpeaker) {
        auto& sum = sums[static_cast<std::size_t>(finalOf[joinedSpeaker])];
        if (sum.size() < sums_[joinedSpeaker].size()) sum.resize(sums_[joinedSpeaker].size(), 0.0);
        for (std::size_t k = 0; k < sums_[joinedSpeaker].size(); ++k) sum[k] += sums_[joinedSpeaker][k];
        weight[static_cast<std::size_t>(finalOf[joinedSpeaker])] += weights_[joinedSpeaker];
    }
    for (std::size_t finalSpeaker = 0; finalSpeaker < finalCount; ++finalSpeaker) {
        finalCentroids[finalSpeaker] = sums[finalSpeaker];
        if (weight[finalSpeaker] > 0)
            for (double& value : finalCentroids[finalSpeaker]) value /= weight[finalSpeaker];
    }
    const auto finalCluster = [&](std::int64_t cluster) {
        return cluster >= 0 && cluster < static_cast<std::int64_t>(finalOf.size())
                   ? finalOf[static_cast<std::size_t>(cluster)]
                   : std::int64_t{-2};
    };
    Outcome out;
    out.speakerCount = static_cast<std::int64_t>(finalCount);
    out.segments = reconstruction_.segmentsOf(
        timeline_.finish(),
        [&](std::int64_t cluster) {
            return "S" + std::to_string(std::max<std::int64_t>(finalCluster(cluster), 0) + 1);
        },
        [&](std::int64_t cluster) {
            const auto finalSpeaker = finalCluster(cluster);
            if (finalSpeaker < 0) return std::vector<float>{};
            const auto& centroid = finalCentroids[static_cast<std::size_t>(finalSpeaker)];
            return std::vector<float>(centroid.begin(), centroid.end());
        });
    out.speakerDatabase = reconstruction_.buildSpeakerDatabase(out.segments);
    for (auto& assignment : assignments_) assignment = assignment >= 0 ? finalCluster(assignment) : assignment;
    for (auto& label : labels_) label = finalCluster(label);
    out.embeddings = std::move(embeddings_);
    out.assignments = std::move(assignments_);
    out.labels = std::move(labels_);
    clusteringSeconds_ += secondsSince(start);
    return out;
}

}  // namespace vocalith
