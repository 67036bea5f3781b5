#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <set>
#include <tuple>

#include "DiarizationTestSupport.hpp"
#include "diarization/offline/AHCClustering.hpp"
#include "diarization/offline/CentroidLinkage.hpp"
#include "diarization/offline/HungarianAssignment.hpp"
#include "diarization/offline/KMeansClustering.hpp"
#include "diarization/offline/OfflineClustering.hpp"
#include "diarization/offline/VBxClustering.hpp"
#include "diarization/online/SpeakerCountConstraints.hpp"

using namespace vocalith;
using Rows = std::vector<std::vector<double>>;

namespace {

// Merges the closest pair of centroids, recomputing every distance at every step.
std::vector<double> referenceLinkage(const std::vector<double>& points, std::size_t n, std::size_t d) {
    std::vector<std::vector<double>> centroid;
    std::vector<double> size, id;
    for (std::size_t i = 0; i < n; ++i) {
        centroid.emplace_back(points.begin() + i * d, points.begin() + (i + 1) * d);
        size.push_back(1);
        id.push_back(static_cast<double>(i));
    }
    std::vector<double> out;
    for (std::size_t step = 0; step + 1 < n; ++step) {
        std::size_t a = 0, b = 1;
        double best = INFINITY;
        for (std::size_t i = 0; i < centroid.size(); ++i)
            for (std::size_t j = i + 1; j < centroid.size(); ++j) {
                double s = 0;
                for (std::size_t k = 0; k < d; ++k)
                    s += (centroid[i][k] - centroid[j][k]) * (centroid[i][k] - centroid[j][k]);
                if (s < best) best = s, a = i, b = j;
            }
        out.insert(out.end(), {std::min(id[a], id[b]), std::max(id[a], id[b]), std::sqrt(best), size[a] + size[b]});
        for (std::size_t k = 0; k < d; ++k)
            centroid[a][k] = (size[a] * centroid[a][k] + size[b] * centroid[b][k]) / (size[a] + size[b]);
        size[a] += size[b];
        id[a] = static_cast<double>(n + step);
        centroid.erase(centroid.begin() + static_cast<long>(b));
        size.erase(size.begin() + static_cast<long>(b));
        id.erase(id.begin() + static_cast<long>(b));
    }
    return out;
}

}  // namespace

TEST(CentroidLinkage, MatchesTheDirectMethodOnRandomPoints) {
    std::mt19937 rng(5);
    std::normal_distribution<double> normal;
    for (std::size_t n : {2u, 3u, 17u, 60u, 150u}) {
        for (std::size_t d : {1u, 3u, 16u}) {
            std::vector<double> points(n * d);
            for (auto& p : points) p = normal(rng);
            std::vector<double> got(4 * (n - 1));
            ASSERT_EQ(fastcluster_compute_centroid_linkage(points.data(), n, d, got.data(), got.size()), 0u);
            const auto want = referenceLinkage(points, n, d);
            for (std::size_t r = 0; r + 1 < n; ++r) {
                EXPECT_EQ(got[4 * r], want[4 * r]) << "n=" << n << " d=" << d << " row " << r;
                EXPECT_EQ(got[4 * r + 1], want[4 * r + 1]) << "n=" << n << " d=" << d << " row " << r;
                EXPECT_NEAR(got[4 * r + 2], want[4 * r + 2], 1e-9);
                EXPECT_EQ(got[4 * r + 3], want[4 * r + 3]);
            }
        }
    }
}

TEST(CentroidLinkage, StatusCodes) {
    std::vector<double> p{0, 1, 2, std::nan("")}, out(8);
    EXPECT_EQ(fastcluster_compute_centroid_linkage(nullptr, 1, 1, nullptr, 0), 0u);
    EXPECT_EQ(fastcluster_compute_centroid_linkage(nullptr, 2, 1, out.data(), 4), 1u);
    EXPECT_EQ(fastcluster_compute_centroid_linkage(p.data(), 2, 0, out.data(), 4), 1u);
    EXPECT_EQ(fastcluster_compute_centroid_linkage(p.data(), std::size_t{1} << 31, 1, out.data(), 4), 2u);
    EXPECT_EQ(fastcluster_compute_centroid_linkage(p.data(), 3, 1, out.data(), 7), 3u);
    EXPECT_EQ(fastcluster_compute_centroid_linkage(p.data(), 4, 1, out.data(), 12), 5u);
}

TEST(AHCClusteringTest, CutsAtTheThreshold) {
    diartest::Log log;
    AHCClustering ahc;
    EXPECT_TRUE(ahc.cluster({}, 0.5).empty());
    EXPECT_EQ(ahc.cluster({{}, {}, {}}, 0.5), (std::vector<std::int64_t>{0, 0, 0}));
    EXPECT_EQ(ahc.cluster({{1, 2}}, 0.5), (std::vector<std::int64_t>{0}));
    EXPECT_EQ(ahc.cluster({{1, 0}, {1, 0}}, 0), (std::vector<std::int64_t>{0, 0}));
    const Rows three{{1, 0.05, 0}, {0, 0, 1}, {1, -0.05, 0}};
    EXPECT_EQ(ahc.cluster(three, 0.5), (std::vector<std::int64_t>{0, 1, 0}));
    EXPECT_EQ(ahc.cluster(three, 2), (std::vector<std::int64_t>{0, 0, 0}));
    EXPECT_FALSE(log.contains("outside [0, 2]"));
    EXPECT_EQ(ahc.cluster(three, 3), (std::vector<std::int64_t>{0, 0, 0}));
    EXPECT_TRUE(log.contains("Clustering threshold 3.0 outside [0, 2]; clamping"));
    EXPECT_EQ(ahc.cluster(three, -0.5), (std::vector<std::int64_t>{0, 1, 2}));
    EXPECT_EQ(ahc.cluster(three, std::nan("")), (std::vector<std::int64_t>{0, 1, 2}));
    EXPECT_TRUE(log.contains("Clustering threshold is NaN; disabling AHC merging"));
    // A zero vector stays zero: distance 1 to every unit vector.
    EXPECT_EQ(ahc.cluster({{1, 0}, {0, 0}, {1, 0}}, 0.9), (std::vector<std::int64_t>{0, 1, 0}));
    EXPECT_EQ(ahc.cluster({{1, 0}, {std::nan(""), 0}, {1, 0}}, 0.5), (std::vector<std::int64_t>{0, 1, 2}));
    EXPECT_TRUE(log.contains("fastcluster failed with status 5"));
    // Each clustering is one points-of-interest interval.
    EXPECT_GE(log.count("[PointsOfInterest] begin Agglomerative Hierarchical Clustering"), 1);
    EXPECT_EQ(log.count("[PointsOfInterest] begin Agglomerative"), log.count("[PointsOfInterest] end Agglomerative"));
    EXPECT_EQ(log.count("[PointsOfInterest] begin Agglomerative"), 8);
}

TEST(AssignmentSolvers, HungarianAndMaxScore) {
    using namespace HungarianAssignment;
    EXPECT_EQ(solve({4, 1, 3, 2, 0, 5, 3, 2, 2}, 3), (std::vector<std::int64_t>{1, 0, 2}));
    EXPECT_TRUE(solve({}, 0).empty());
    EXPECT_EQ(maxScoreAssignment({{0.9, 0.1}, {0.8, 0.7}}), (std::vector<std::int64_t>{0, 1}));
    const auto three = maxScoreAssignment({{0.9, 0.1}, {0.8, 0.7}, {0.1, 0.2}});
    EXPECT_EQ(three, (std::vector<std::int64_t>{0, 1, -1}));
    EXPECT_EQ(maxScoreAssignment({{std::nan(""), 0.5}}), (std::vector<std::int64_t>{1}));
    EXPECT_EQ(maxScoreAssignment({{}, {}}), (std::vector<std::int64_t>{-1, -1}));
}

TEST(AssignmentSolvers, ConstrainedAssignmentKeepsWindowsOneToOne) {
    using ConstrainedClusterAssignment::assign;
    EXPECT_EQ(assign({{0.9, 0.2}, {0.8, 0.1}}, {0, 0}), (std::vector<std::int64_t>{0, 1}));
    EXPECT_EQ(assign({{0.9, 0.2}, {0.8, 0.1}}, {0, 1}), (std::vector<std::int64_t>{0, 0}));
    const auto leftover = assign({{0.9, 0.2}, {0.8, 0.1}, {0.85, 0.3}}, {4, 4, 4});
    EXPECT_EQ(std::count(leftover.begin(), leftover.end(), -2), 1);
    EXPECT_EQ(std::count(leftover.begin(), leftover.end(), -1), 0);
}

TEST(KMeans, SeededAndDeterministic) {
    using namespace KMeansClustering;
    SeededRNG rng(0);
    EXPECT_EQ(rng.next(), 1442695040888963407ULL);
    EXPECT_EQ(rng.next(), 1442695040888963407ULL * 6364136223846793005ULL + 1442695040888963407ULL);
    const Rows few{{1, 0}, {0, 1}, {1, 1}};
    const auto all = clusterWithCentroids(few, 5, 10);
    EXPECT_EQ(all.clusters, (std::vector<std::int64_t>{0, 1, 2}));
    EXPECT_EQ(all.centroids, few);
    EXPECT_EQ(clusterWithCentroids(few, 0, 10).clusters, (std::vector<std::int64_t>{0, 0, 0}));
    Rows points;
    std::mt19937 gen(3);
    std::normal_distribution<double> noise(0, 0.05);
    for (int i = 0; i < 30; ++i) points.push_back({1 + noise(gen), noise(gen), noise(gen)});
    for (int i = 0; i < 30; ++i) points.push_back({noise(gen), 1 + noise(gen), noise(gen)});
    const auto a = clusterWithCentroids(points, 2, 100, 7), b = clusterWithCentroids(points, 2, 100, 7);
    EXPECT_EQ(a.clusters, b.clusters);
    EXPECT_EQ(a.centroids, b.centroids);
    const auto best = clusterWithCentroidsNInit(points, 2, 100, 10, 0);
    for (int i = 1; i < 30; ++i) EXPECT_EQ(best.clusters[i], best.clusters[0]);
    for (int i = 31; i < 60; ++i) EXPECT_EQ(best.clusters[i], best.clusters[30]);
    EXPECT_NE(best.clusters[0], best.clusters[30]);
    const auto one = clusterWithCentroidsNInit(points, 2, 100, 1, 4);
    EXPECT_EQ(one.clusters, clusterWithCentroids(points, 2, 100, 4).clusters);
    EXPECT_EQ(clusterWithCentroids(points, 2, 0, 1).clusters, std::vector<std::int64_t>(60, 0));
}

TEST(SpeakerCountConstraintsTest, Resolve) {
    diartest::Log log;
    struct Row {
        std::int64_t n;
        std::optional<std::int64_t> num, min, max;
        std::optional<std::int64_t> wantNum;
        std::int64_t wantMin, wantMax;
    };
    const Row rows[] = {
        {10, {}, {}, {}, {}, 1, 10}, {10, 3, {}, {}, 3, 3, 3}, {10, 20, {}, {}, 10, 10, 10}, {10, {}, 5, 3, 3, 3, 3},
        {0, {}, {}, {}, 1, 1, 1},    {10, {}, {}, 0, 1, 1, 1}, {10, {}, 2, 4, {}, 2, 4},
    };
    for (const auto& r : rows) {
        const auto c = SpeakerCountConstraints::resolve(r.n, r.num, r.min, r.max);
        EXPECT_EQ(c.numSpeakers, r.wantNum);
        EXPECT_EQ(c.minSpeakers, r.wantMin);
        EXPECT_EQ(c.maxSpeakers, r.wantMax);
    }
    EXPECT_TRUE(log.contains("minSpeakers (5) > maxSpeakers (3); clamping minSpeakers to 3"));
    EXPECT_TRUE(log.contains("Resolved constraints: numSpeakers=nil, min=1, max=10"));
}

namespace {

VBxClustering vbx(std::int64_t maxIterations = 20, std::vector<double> psi = std::vector<double>(4, 20.0)) {
    OfflineDiarizerConfig config;
    config.vbx.maxIterations = maxIterations;
    return VBxClustering(config, PLDATransform(nullptr, std::move(psi)));
}

Rows twoGroups() {
    Rows rows;
    for (int i = 0; i < 6; ++i) rows.push_back({10.0 + 0.1 * i, 0, 0.1, 0});
    for (int i = 0; i < 6; ++i) rows.push_back({0, 10.0 - 0.1 * i, 0, 0.1});
    return rows;
}

}  // namespace

TEST(VBxClusteringTest, RefinesAWarmStart) {
    const auto out = vbx().refine(twoGroups(), {0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 0});
    ASSERT_EQ(out.gamma.size(), 12u);
    EXPECT_EQ(out.numClusters, 2);
    ASSERT_EQ(out.hardClusters.size(), 1u);
    EXPECT_EQ(out.hardClusters[0], (std::vector<std::int64_t>{0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1}));
    for (const auto& row : out.gamma) EXPECT_NEAR(row[0] + row[1], 1.0, 1e-9);
    EXPECT_NEAR(out.pi[0], 0.5, 1e-3);
    EXPECT_FALSE(out.elbos.empty());
    EXPECT_EQ(vbx(1).refine(twoGroups(), std::vector<std::int64_t>(12, 0)).elbos.size(), 1u);
}

TEST(VBxClusteringTest, DegenerateInputs) {
    diartest::Log log;
    const auto empty = vbx().refine({}, {});
    EXPECT_EQ(empty.numClusters, 0);
    EXPECT_TRUE(empty.gamma.empty());
    EXPECT_EQ(vbx().refine({{}, {}}, {0, 0}).numClusters, 0);
    EXPECT_TRUE(log.contains("VBx received empty feature vectors"));
    const auto single = vbx().refine(twoGroups(), std::vector<std::int64_t>(12, 0));
    EXPECT_EQ(single.pi, std::vector<double>{1.0});
    for (const auto& row : single.gamma) EXPECT_EQ(row, std::vector<double>{1.0});
    const auto wide = vbx(20, std::vector<double>(2, 1.0)).refine(twoGroups(), {0, 5, 0, 0, 0, 0, 5, 5, 5, 5, 5, 5});
    EXPECT_EQ(wide.numClusters, 2);
    EXPECT_TRUE(log.contains("PLDA psi dimension (2) mismatches rho dimension (4); falling back to identity"));
}

TEST(VBxClusteringTest, ConstraintsReclusterWithKMeans) {
    diartest::Log log;
    VBxOutput six;
    six.numClusters = 6;
    for (int i = 0; i < 12; ++i) {
        std::vector<double> row(6, 0.0);
        row[i % 6] = 1;
        six.gamma.push_back(row);
    }
    six.pi = std::vector<double>(6, 1.0 / 6);
    Rows training;
    for (int i = 0; i < 12; ++i) training.push_back({std::cos(i * 0.5), std::sin(i * 0.5), 0.1 * i});
    SpeakerCountConstraints bounds{{}, 2, 4};
    const auto adjusted = VBxClustering::applyConstraints(six, training, bounds);
    EXPECT_TRUE(adjusted.wasAdjusted);
    EXPECT_EQ(adjusted.numClusters, 4);
    EXPECT_EQ(adjusted.originalClusterCount, 6);
    EXPECT_EQ(adjusted.centroids.size(), 4u);
    EXPECT_EQ(adjusted.gamma, six.gamma);
    EXPECT_EQ(adjusted.pi, six.pi);
    EXPECT_EQ(log.count("Speaker count 6 outside bounds [2, 4]; re-clustering to 4"), 1);
    EXPECT_FALSE(VBxClustering::applyConstraints(six, training, std::nullopt).wasAdjusted);
    // Assigned count inside the bounds but active count above them.
    VBxOutput active = six;
    for (auto& row : active.gamma) row = {1, 0, 0, 0, 0, 0};
    const auto forced = VBxClustering::applyConstraints(active, training, SpeakerCountConstraints{{}, 1, 4});
    EXPECT_EQ(forced.numClusters, 4);
    EXPECT_EQ(forced.originalClusterCount, 6);
}

// The segments' speakers are S1 to Sn without gaps, in the order of their numbers (S10 after S9);
// ids that only chunk embeddings carry follow; the database is keyed as the segments are.
TEST(OfflineClusteringTest, SpeakerIdsRunWithoutGaps) {
    using Ids = std::vector<std::string>;
    for (const auto& [segments, chunks, wantSegments, wantChunks] : std::vector<std::tuple<Ids, Ids, Ids, Ids>>{
             {{"S1", "S3", "S3", "S5"}, {"S2", "S3"}, {"S1", "S2", "S2", "S3"}, {"S4", "S2"}},
             {{"S10", "S9", "S2"}, {}, {"S3", "S2", "S1"}, {}},
             {{"S1", "S2"}, {"S1", "S2"}, {"S1", "S2"}, {"S1", "S2"}},
             {{}, {"S4"}, {}, {"S1"}}}) {
        std::vector<TimedSpeakerSegment> seg;
        std::map<std::string, std::vector<float>> database;
        for (std::size_t i = 0; i < segments.size(); ++i) {
            seg.emplace_back(segments[i], std::vector<float>{float(i)}, float(i), float(i) + 1, 1.0f);
            database[segments[i]] = {float(i)};
        }
        std::vector<ChunkEmbedding> chunkEmbeddings;
        for (const auto& id : chunks) chunkEmbeddings.push_back(ChunkEmbedding{id, 0, 0, 0, 1, {}, {}});
        OfflineClustering::compactSpeakerIds(seg, database, &chunkEmbeddings);
        Ids gotSegments, gotChunks, keys;
        for (const auto& s : seg) gotSegments.push_back(s.speakerId);
        for (const auto& c : chunkEmbeddings) gotChunks.push_back(c.speakerId);
        for (const auto& [id, embedding] : database) keys.push_back(id);
        EXPECT_EQ(gotSegments, wantSegments);
        EXPECT_EQ(gotChunks, wantChunks);
        std::set<std::string> used(wantSegments.begin(), wantSegments.end());
        EXPECT_EQ(keys, Ids(used.begin(), used.end()));
    }
}
