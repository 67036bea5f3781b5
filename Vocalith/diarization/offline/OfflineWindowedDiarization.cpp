#include "diarization/offline/OfflineWindowedDiarization.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <numeric>

#include "diarization/ModelLoading.hpp"
#include "diarization/offline/CentroidLinkage.hpp"
#include "diarization/offline/HungarianAssignment.hpp"
#include "diarization/offline/OfflineClustering.hpp"
#include "diarization/offline/OfflineDiarizationError.hpp"

namespace vocalith {

namespace {

using Rows = std::vector<std::vector<double>>;

using OfflineClustering::unit;
using diarizer_models::secondsSince;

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

// Each of the piece's speakers (with embeddings of its own) takes the joined speaker nearest it
// within the clustering threshold, no two the same one; the others join as new speakers.
std::vector<std::int64_t> OfflineWindowedDiarization::join(const Rows& centroids, const std::vector<std::int64_t>& counts) {
    const double tau = std::clamp(std::isnan(config_.clustering.threshold) ? 0.0 : config_.clustering.threshold, 0.0, 2.0);
    std::vector<std::int64_t> map(centroids.size(), -1);
    std::vector<std::size_t> present;
    for (std::size_t k = 0; k < centroids.size(); ++k)
        if (counts[k] > 0) present.push_back(k);
    if (!centroids_.empty() && !present.empty()) {
        Rows known;
        for (const auto& c : centroids_) known.push_back(unit(c));
        Rows scores(present.size(), std::vector<double>(known.size(), -1.0));
        std::vector<std::vector<double>> distances(present.size(), std::vector<double>(known.size(), 0.0));
        for (std::size_t i = 0; i < present.size(); ++i) {
            const auto u = unit(centroids[present[i]]);
            for (std::size_t j = 0; j < known.size(); ++j) {
                distances[i][j] = distance(u, known[j]);
                if (distances[i][j] <= tau) scores[i][j] = tau - distances[i][j];
            }
        }
        const auto matched = HungarianAssignment::maxScoreAssignment(scores);
        for (std::size_t i = 0; i < present.size(); ++i)
            if (matched[i] >= 0 && distances[i][static_cast<std::size_t>(matched[i])] <= tau) map[present[i]] = matched[i];
    }
    for (auto k : present) {
        const double w = static_cast<double>(counts[k]);
        if (map[k] < 0) {
            map[k] = static_cast<std::int64_t>(centroids_.size());
            sums_.emplace_back(centroids[k].size(), 0.0);
            weights_.push_back(0);
            centroids_.emplace_back();
        }
        auto& sum = sums_[static_cast<std::size_t>(map[k])];
        if (sum.size() < centroids[k].size()) sum.resize(centroids[k].size(), 0.0);
        for (std::size_t d = 0; d < centroids[k].size(); ++d) sum[d] += w * centroids[k][d];
        auto& weight = weights_[static_cast<std::size_t>(map[k])];
        weight += w;
        auto& mean = centroids_[static_cast<std::size_t>(map[k])];
        mean.resize(sum.size());
        for (std::size_t d = 0; d < sum.size(); ++d) mean[d] = sum[d] / weight;
    }
    return map;
}

void OfflineWindowedDiarization::addPiece(std::int64_t firstChunk, std::span<const double> offsets,
                                          std::span<const FrameRows> weights, std::vector<TimedEmbedding> embeddings) {
    const auto start = std::chrono::steady_clock::now();
    ++pieces_;
    const std::int64_t chunks = static_cast<std::int64_t>(std::min(offsets.size(), weights.size()));
    std::int64_t speakers = 0;
    for (const auto& w : weights) speakers = std::max<std::int64_t>(speakers, static_cast<std::int64_t>(w.width()));
    // [window of the piece][local speaker] -> joined speaker.
    std::vector<std::vector<std::int64_t>> table(static_cast<std::size_t>(chunks),
                                                 std::vector<std::int64_t>(static_cast<std::size_t>(speakers), -2));
    if (!embeddings.empty()) {
        const auto clusters = OfflineClustering::cluster(embeddings, plda_, config_, logger_);
        trainingCount_ += static_cast<std::int64_t>(OfflineClustering::selectTrainingEmbeddings(embeddings).size());
        const std::int64_t K = static_cast<std::int64_t>(clusters.centroids.size());
        std::vector<std::int64_t> counts(static_cast<std::size_t>(K), 0);
        for (auto a : clusters.assignments)
            if (a >= 0 && a < K) ++counts[static_cast<std::size_t>(a)];
        const auto map = join(clusters.centroids, counts);
        const auto joined = [&](std::int64_t a) { return a >= 0 && a < K ? map[static_cast<std::size_t>(a)] : std::int64_t{-2}; };
        for (std::size_t i = 0; i < embeddings.size(); ++i) {
            const auto c = embeddings[i].chunkIndex - firstChunk, s = embeddings[i].speakerIndex;
            const auto g = joined(clusters.assignments[i]);
            if (c >= 0 && c < chunks && s >= 0 && s < speakers && g >= 0) table[c][s] = g;
        }
        OfflineClustering::logAssignments(clusters.assignments, K, secondsSince(start), logger_);
        logger_.debug("Clustering piece " + std::to_string(pieces_) + " (windows " + std::to_string(firstChunk) + "-" +
                      std::to_string(firstChunk + chunks) + "): " + std::to_string(K) + " speakers, " +
                      std::to_string(centroids_.size()) + " joined so far");
        if (keepEmbeddings_) {
            // An embedding left without a cluster is labelled by its best one; when that cluster
            // got no embedding and so joined no speaker, by the joined speaker nearest it.
            const auto best = OfflineClustering::labelsForChunkEmbeddings(clusters);
            const auto nearest = [&](std::int64_t k) {
                std::int64_t chosen = 0;
                double least = std::numeric_limits<double>::infinity();
                const auto u = unit(clusters.centroids[static_cast<std::size_t>(k)]);
                for (std::size_t g = 0; g < centroids_.size(); ++g)
                    if (const double d = distance(u, unit(centroids_[g])); d < least) least = d, chosen = static_cast<std::int64_t>(g);
                return chosen;
            };
            for (std::size_t i = 0; i < embeddings.size(); ++i) {
                const auto b = best[i];
                assignments_.push_back(joined(clusters.assignments[i]));
                labels_.push_back(joined(b) >= 0 ? joined(b) : b >= 0 && b < K ? nearest(b) : 0);
                embeddings_.push_back(std::move(embeddings[i]));
            }
        }
    }
    clusteringSeconds_ += secondsSince(start);
    for (std::int64_t j = 0; j < chunks; ++j) timeline_.addWindow(offsets[j], weights[j], table[j]);
}

// The joined speakers within the requested bounds: above the upper one the closest are merged,
// as the linkage merges, until the bound holds (below the lower one nothing is left to split).
// Returns the final speaker of every joined one.
std::vector<std::int64_t> OfflineWindowedDiarization::boundSpeakers() {
    const std::int64_t G = static_cast<std::int64_t>(centroids_.size());
    std::vector<std::int64_t> group(static_cast<std::size_t>(G));
    std::iota(group.begin(), group.end(), 0);
    const auto constraints = OfflineClustering::constraintsOf(config_, trainingCount_);
    if (!constraints || G <= 1) return group;
    if (G < constraints->minSpeakers) {
        logger_.info("Speaker count " + std::to_string(G) + " below the lower bound " + std::to_string(constraints->minSpeakers) +
                     "; a recording clustered in pieces keeps the speakers its pieces found");
        return group;
    }
    if (G <= constraints->maxSpeakers) return group;
    const std::int64_t target = constraints->maxSpeakers;
    logger_.info("Speaker count " + std::to_string(G) + " outside bounds [" + std::to_string(constraints->minSpeakers) + ", " +
                 std::to_string(constraints->maxSpeakers) + "]; joining the closest speakers to " + std::to_string(target));
    const std::size_t d = centroids_.front().size();
    std::vector<double> points;
    std::vector<std::size_t> sizes;
    for (std::int64_t g = 0; g < G; ++g) {
        const auto u = unit(centroids_[g]);
        points.insert(points.end(), u.begin(), u.end());
        points.resize(static_cast<std::size_t>(g + 1) * d, 0.0);
        sizes.push_back(static_cast<std::size_t>(std::max(1.0, weights_[g])));
    }
    std::vector<double> linkage(4 * static_cast<std::size_t>(G - 1), 0.0);
    const auto status = computeCentroidLinkage(std::move(points), static_cast<std::size_t>(G), d, linkage.data(), linkage.size(), sizes);
    if (status != 0) {
        logger_.error("fastcluster failed with status " + std::to_string(status));
        return group;
    }
    // Node G + i is made by linkage row i; the first G - target rows leave `target` groups.
    std::vector<std::int64_t> parent(static_cast<std::size_t>(2 * G - 1), -1);
    for (std::int64_t i = 0; i < G - target; ++i)
        for (int side = 0; side < 2; ++side) parent[static_cast<std::size_t>(linkage[4 * i + side])] = G + i;
    for (std::int64_t g = 0; g < G; ++g) {
        std::int64_t top = g;
        while (parent[static_cast<std::size_t>(top)] >= 0) top = parent[static_cast<std::size_t>(top)];
        group[g] = top;
    }
    return group;
}

OfflineWindowedDiarization::Outcome OfflineWindowedDiarization::finish() {
    const auto start = std::chrono::steady_clock::now();
    if (trainingCount_ == 0) throw OfflineDiarizationError::noSpeechDetected();
    const auto group = boundSpeakers();
    // Final speakers numbered in the order their first joined speaker was found.
    std::map<std::int64_t, std::int64_t> number;
    std::vector<std::int64_t> finalOf(group.size());
    for (std::size_t g = 0; g < group.size(); ++g) {
        auto it = number.try_emplace(group[g], static_cast<std::int64_t>(number.size())).first;
        finalOf[g] = it->second;
    }
    const std::size_t F = number.size();
    Rows sums(F), finalCentroids(F);
    std::vector<double> weight(F, 0.0);
    for (std::size_t g = 0; g < group.size(); ++g) {
        auto& sum = sums[static_cast<std::size_t>(finalOf[g])];
        if (sum.size() < sums_[g].size()) sum.resize(sums_[g].size(), 0.0);
        for (std::size_t k = 0; k < sums_[g].size(); ++k) sum[k] += sums_[g][k];
        weight[static_cast<std::size_t>(finalOf[g])] += weights_[g];
    }
    for (std::size_t f = 0; f < F; ++f) {
        finalCentroids[f] = sums[f];
        if (weight[f] > 0)
            for (double& x : finalCentroids[f]) x /= weight[f];
    }
    const auto finalCluster = [&](std::int64_t c) {
        return c >= 0 && c < static_cast<std::int64_t>(finalOf.size()) ? finalOf[static_cast<std::size_t>(c)] : std::int64_t{-2};
    };
    Outcome out;
    out.speakerCount = static_cast<std::int64_t>(F);
    out.segments = reconstruction_.segmentsOf(
        timeline_.finish(), [&](std::int64_t c) { return "S" + std::to_string(std::max<std::int64_t>(finalCluster(c), 0) + 1); },
        [&](std::int64_t c) {
            const auto f = finalCluster(c);
            if (f < 0) return std::vector<float>{};
            const auto& centroid = finalCentroids[static_cast<std::size_t>(f)];
            return std::vector<float>(centroid.begin(), centroid.end());
        });
    out.speakerDatabase = reconstruction_.buildSpeakerDatabase(out.segments);
    for (auto& a : assignments_) a = a >= 0 ? finalCluster(a) : a;
    for (auto& l : labels_) l = finalCluster(l);
    out.embeddings = std::move(embeddings_);
    out.assignments = std::move(assignments_);
    out.labels = std::move(labels_);
    clusteringSeconds_ += secondsSince(start);
    return out;
}

}  // namespace vocalith
