#include "diarization/offline/OfflineClustering.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <span>

#include "diarization/offline/AHCClustering.hpp"
#include "diarization/offline/HungarianAssignment.hpp"
#include "diarization/offline/PLDATransform.hpp"
#include "diarization/offline/VBxClustering.hpp"
#include "runtime/DoubleText.hpp"

namespace vocalith::OfflineClustering {

namespace {

Rows computeCentroidsFromClusters(const Rows& embeddings, const std::vector<std::int64_t>& clusters) {
    if (embeddings.empty() || clusters.size() != embeddings.size()) return {};
    std::map<std::int64_t, std::pair<std::vector<double>, double>> sums;
    for (std::size_t i = 0; i < embeddings.size(); ++i) {
        auto& [sum, count] = sums[clusters[i]];
        if (sum.size() < embeddings[i].size()) sum.resize(embeddings[i].size(), 0.0);
        for (std::size_t d = 0; d < embeddings[i].size(); ++d) sum[d] += embeddings[i][d];
        count += 1;
    }
    Rows out;
    for (auto& [label, entry] : sums) {
        for (double& x : entry.first) x /= entry.second;
        out.push_back(std::move(entry.first));
    }
    return out;
}

Rows computeCentroids(const Rows& training, const VBxOutput& vbx, const std::vector<std::int64_t>& initial) {
    if (training.empty()) return {};
    if (vbx.wasAdjusted && !vbx.centroids.empty()) return vbx.centroids;
    const std::size_t dims = training.front().size();
    if (!vbx.gamma.empty() && !vbx.pi.empty()) {
        Rows out;
        for (std::size_t speaker = 0; speaker < vbx.pi.size(); ++speaker) {
            if (!(vbx.pi[speaker] > 1e-7)) continue;
            std::vector<double> sum(dims, 0.0);
            double weight = 0;
            for (std::size_t embedding = 0; embedding < std::min(training.size(), vbx.gamma.size()); ++embedding) {
                const double responsibility =
                    speaker < vbx.gamma[embedding].size() ? vbx.gamma[embedding][speaker] : 0.0;
                if (!(responsibility > 0)) continue;
                for (std::size_t dim = 0; dim < dims && dim < training[embedding].size(); ++dim)
                    sum[dim] += responsibility * training[embedding][dim];
                weight += responsibility;
            }
            if (weight > 0)
                for (double& value : sum) value /= weight;
            else std::fill(sum.begin(), sum.end(), 0.0);
            out.push_back(std::move(sum));
        }
        if (!out.empty()) return out;
    }
    return computeCentroidsFromClusters(training, initial);
}

Rows computeFallbackCentroids(const Rows& rows) {
    if (rows.empty()) return {};
    return computeCentroidsFromClusters(rows, std::vector<std::int64_t>(rows.size(), 0));
}

Rows centroidScores(const Rows& features, const Rows& centroids) {
    Rows unitCentroids;
    for (const auto& c : centroids) unitCentroids.push_back(unit(c));
    Rows out(features.size(), std::vector<double>(centroids.size(), 0.0));
    for (std::size_t i = 0; i < features.size(); ++i) {
        if (features[i].empty()) continue;
        const auto row = unit(features[i]);
        for (std::size_t k = 0; k < unitCentroids.size(); ++k) {
            if (row.size() != unitCentroids[k].size()) continue;
            double dot = 0;
            for (std::size_t d = 0; d < row.size(); ++d) dot += row[d] * unitCentroids[k][d];
            out[i][k] = dot;
        }
    }
    return out;
}

}  // namespace

std::vector<double> unit(const std::vector<double>& v) {
    double s = 0;
    for (double x : v) s += x * x;
    if (!(s > 0)) return v;
    const double scale = 1.0 / std::sqrt(s);
    std::vector<double> out(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) out[i] = v[i] * scale;
    return out;
}

std::vector<std::size_t> selectTrainingEmbeddings(const std::vector<TimedEmbedding>& timed) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < timed.size(); ++i)
        if (std::all_of(timed[i].embedding256.begin(), timed[i].embedding256.end(),
                        [](float v) { return std::isfinite(v); }))
            out.push_back(i);
    if (out.empty())
        for (std::size_t i = 0; i < timed.size(); ++i) out.push_back(i);
    return out;
}

std::vector<std::int64_t> assignEmbeddings(const Rows& features, const Rows& centroids) {
    if (features.empty()) return {};
    if (centroids.empty()) return std::vector<std::int64_t>(features.size(), 0);
    const auto scores = centroidScores(features, centroids);
    std::vector<std::int64_t> out(features.size(), 0);
    for (std::size_t i = 0; i < scores.size(); ++i) {
        double best = -std::numeric_limits<double>::infinity();
        for (std::size_t k = 0; k < scores[i].size(); ++k)
            if (scores[i][k] > best) best = scores[i][k], out[i] = static_cast<std::int64_t>(k);
    }
    return out;
}

std::vector<std::vector<std::int64_t>> buildChunkAssignments(const SegmentationOutput& seg,
                                                             const std::vector<TimedEmbedding>& timed,
                                                             const std::vector<std::int64_t>& assignments,
                                                             std::int64_t clusterCount) {
    std::vector<std::vector<std::int64_t>> table(
        static_cast<std::size_t>(std::max<std::int64_t>(seg.numChunks, 0)),
        std::vector<std::int64_t>(static_cast<std::size_t>(std::max<std::int64_t>(seg.numSpeakers, 0)), -2));
    for (std::size_t i = 0; i < std::min(timed.size(), assignments.size()); ++i) {
        const auto c = timed[i].chunkIndex, s = timed[i].speakerIndex, a = assignments[i];
        if (c >= 0 && c < seg.numChunks && s >= 0 && s < seg.numSpeakers && a >= 0 && a < clusterCount) table[c][s] = a;
    }
    return table;
}

// Leftover speakers of a window (no cluster of their own) carry the label of their best cluster,
// never a label made from the "no cluster" marker.
std::vector<ChunkEmbedding> buildPublicChunkEmbeddings(const std::vector<TimedEmbedding>& timed,
                                                       const std::vector<std::int64_t>& labels,
                                                       const AppLogger& logger) {
    if (timed.size() != labels.size()) {
        logger.warning("buildPublicChunkEmbeddings: timedEmbeddings.count (" + std::to_string(timed.size()) + ") " +
                       "!= assignments.count (" + std::to_string(labels.size()) + "); chunkEmbeddings will be empty");
        return {};
    }
    std::vector<ChunkEmbedding> out;
    for (std::size_t i = 0; i < timed.size(); ++i) {
        const auto& t = timed[i];
        out.push_back(ChunkEmbedding{"S" + std::to_string(labels[i] + 1), t.chunkIndex, t.speakerIndex, t.startTime,
                                     t.endTime, t.embedding256, t.rho128});
    }
    return out;
}

std::vector<std::int64_t> labelsForChunkEmbeddings(const Clusters& clusters) {
    auto labels = clusters.assignments;
    const auto K = static_cast<std::int64_t>(clusters.centroids.size());
    if (std::any_of(labels.begin(), labels.end(), [&](auto a) { return a < 0 || a >= K; })) {
        const auto best = assignEmbeddings(clusters.features, clusters.centroids);
        for (std::size_t i = 0; i < labels.size(); ++i)
            if (labels[i] < 0 || labels[i] >= K) labels[i] = best[i];
    }
    return labels;
}

std::optional<SpeakerCountConstraints> constraintsOf(const OfflineDiarizerConfig& config, std::int64_t trainingCount) {
    const auto& cc = config.clustering;
    if (!cc.numSpeakers && !cc.minSpeakers && !cc.maxSpeakers) return std::nullopt;
    return SpeakerCountConstraints::resolve(trainingCount, cc.numSpeakers, cc.minSpeakers, cc.maxSpeakers);
}

Clusters cluster(const std::vector<TimedEmbedding>& timed, const PLDATransform& plda,
                 const OfflineDiarizerConfig& config, const AppLogger& logger) {
    const std::size_t N = timed.size();
    const auto trainingIndices = selectTrainingEmbeddings(timed);
    const std::size_t L = trainingIndices.size();
    logger.debug("Clustering will use " + std::to_string(L) + "/" + std::to_string(N) + " embeddings (NaN filtered)");
    // The linkage reads the embeddings where they are; the widened copies it and the later stages
    // need are made once each, and the training rows are the features themselves when none was
    // filtered out, as in a healthy run, so a long recording's embeddings are not held four times.
    std::vector<std::int64_t> ahc{0};
    if (L > 1) {
        std::vector<std::span<const float>> views;
        views.reserve(L);
        for (auto i : trainingIndices) views.emplace_back(timed[i].embedding256);
        ahc = AHCClustering().clusterEmbeddings(views, config.clustering.threshold);
    }
    Clusters out;
    Rows& features = out.features;
    features.resize(N);
    for (std::size_t i = 0; i < N; ++i) features[i].assign(timed[i].embedding256.begin(), timed[i].embedding256.end());
    Rows trainingRho, trainingSubset;
    trainingRho.reserve(L);
    for (auto i : trainingIndices) trainingRho.push_back(timed[i].rho128);
    if (L != N)
        for (auto i : trainingIndices) trainingSubset.push_back(features[i]);
    const Rows& training = L == N ? features : trainingSubset;
    const auto constraints = constraintsOf(config, static_cast<std::int64_t>(L));
    const VBxClustering vbxClustering(config, plda);
    const VBxOutput vbx =
        VBxClustering::applyConstraints(vbxClustering.refine(trainingRho, ahc), training, constraints);

    std::vector<std::int64_t> chunkIndices(N);
    for (std::size_t i = 0; i < N; ++i) chunkIndices[i] = timed[i].chunkIndex;
    out.centroids = computeCentroids(training, vbx, ahc);
    if (out.centroids.empty()) out.centroids = computeFallbackCentroids(features);
    const std::int64_t K = static_cast<std::int64_t>(out.centroids.size());
    if (config.clustering.constrainedAssignment && !vbx.wasAdjusted && K > 1) {
        out.assignments = ConstrainedClusterAssignment::assign(centroidScores(features, out.centroids), chunkIndices);
    } else {
        out.assignments = assignEmbeddings(features, out.centroids);
    }
    return out;
}

void compactSpeakerIds(std::vector<TimedSpeakerSegment>& segments, std::map<std::string, std::vector<float>>& database,
                       std::vector<ChunkEmbedding>* chunkEmbeddings) {
    // "S" + number, ordered by the number; anything else keeps its id.
    const auto numberOf = [](const std::string& id) -> std::optional<std::int64_t> {
        std::int64_t n = 0;
        if (id.size() < 2 || id[0] != 'S') return std::nullopt;
        const auto [end, error] = std::from_chars(id.data() + 1, id.data() + id.size(), n);
        if (error != std::errc() || end != id.data() + id.size()) return std::nullopt;
        return n;
    };
    std::map<std::int64_t, std::string> renamed;
    for (const auto& s : segments)
        if (const auto n = numberOf(s.speakerId)) renamed.emplace(*n, "");
    std::map<std::int64_t, std::string> others;
    if (chunkEmbeddings)
        for (const auto& c : *chunkEmbeddings)
            if (const auto n = numberOf(c.speakerId); n && !renamed.count(*n)) others.emplace(*n, "");
    std::int64_t next = 1;
    for (auto& [n, id] : renamed) id = "S" + std::to_string(next++);
    for (auto& [n, id] : others) id = "S" + std::to_string(next++);
    renamed.merge(others);
    const auto rename = [&](std::string& id) {
        if (const auto n = numberOf(id))
            if (const auto it = renamed.find(*n); it != renamed.end()) id = it->second;
    };
    for (auto& s : segments) rename(s.speakerId);
    if (chunkEmbeddings)
        for (auto& c : *chunkEmbeddings) rename(c.speakerId);
    std::map<std::string, std::vector<float>> keyed;
    for (auto& [id, embedding] : database) {
        std::string key = id;
        rename(key);
        keyed.emplace(std::move(key), std::move(embedding));
    }
    database = std::move(keyed);
}

void logAssignments(const std::vector<std::int64_t>& assignments, std::int64_t K, double clusteringSeconds,
                    const AppLogger& logger) {
    if (assignments.empty()) {
        logger.debug("Clustering completed in " + doubleText(clusteringSeconds) + "s with no assignments");
        return;
    }
    std::map<std::int64_t, std::int64_t> histogram;
    for (auto a : assignments) ++histogram[a];
    std::string text;
    for (const auto& [index, count] : histogram)
        text += (text.empty() ? "" : ", ") + std::to_string(index) + ": " + std::to_string(count);
    logger.debug("Clustering completed in " + doubleText(clusteringSeconds) + "s with " + std::to_string(K) +
                 " centroids (assignment histogram: [" + text + "])");
}

}  // namespace vocalith::OfflineClustering
