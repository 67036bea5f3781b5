#include <gtest/gtest.h>

#include <cmath>

#include "DiarizationTestSupport.hpp"
#include "diarization/offline/OfflineReconstruction.hpp"

using namespace vocalith;

namespace {

SegmentationOutput windows(std::vector<std::vector<std::vector<float>>> weights, std::vector<double> offsets,
                           double frameDuration, std::int64_t speakers = 1) {
    SegmentationOutput s;
    s.numChunks = static_cast<std::int64_t>(weights.size());
    s.numFrames = weights.empty() ? 0 : static_cast<std::int64_t>(weights.front().size());
    s.numSpeakers = speakers;
    for (const auto& window : weights) s.speakerWeights.emplace_back(window);
    s.chunkOffsets = std::move(offsets);
    s.frameDuration = frameDuration;
    return s;
}

OfflineDiarizerConfig plain() {
    OfflineDiarizerConfig c;
    c.embedding.minSegmentDurationSeconds = 0;
    c.postProcessing.minGapDurationSeconds = 0;
    return c;
}

TimedSpeakerSegment seg(const char* id, float s, float e, float q = 1) { return {id, {1, 0}, s, e, q}; }

}  // namespace

TEST(OfflineReconstructionTest, OneWindowOneSpeaker) {
    auto c = plain();
    c.embedding.minSegmentDurationSeconds = 3.0;
    const auto out = OfflineReconstruction(c).buildSegments(windows({{{1}, {1}, {1}}}, {0}, 1.0), {{0}}, {{0.5, 0.5}});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].speakerId, "S1");
    EXPECT_FLOAT_EQ(out[0].startTimeSeconds, 0);
    EXPECT_FLOAT_EQ(out[0].endTimeSeconds, 3);
    EXPECT_FLOAT_EQ(out[0].qualityScore, 1);
    EXPECT_EQ(out[0].embedding, (std::vector<float>{0.5f, 0.5f}));
    EXPECT_TRUE(OfflineReconstruction(c).buildSegments(windows({}, {}, 1.0), {}, {}).empty());
}

TEST(OfflineReconstructionTest, OverlappingWindowsAverageAndCountSpeakers) {
    diartest::Log log;
    // Two windows of 4 frames overlapping by half; speaker 0 -> cluster 0, speaker 1 -> cluster 1.
    auto s = windows({{{1, 0}, {1, 0}, {0.5f, 1}, {1, 1}}, {{0, 1}, {1, 1}, {0, 1}, {0, 1}}}, {0, 2}, 1.0, 2);
    auto c = plain();
    c.postProcessing.exclusiveSegments = false;
    const auto out = OfflineReconstruction(c).buildSegments(s, {{0, 1}, {0, 1}}, {{1, 0}, {0, 1}});
    // Frame 2: weights total (1.5 + 1) / 2 = 1.25 -> 1 speaker, the one with the larger averaged
    // activation (cluster 1: (1 + 1) / 2 against cluster 0: 0.5); frame 3: (2 + 2) / 2 -> 2 speakers.
    EXPECT_TRUE(log.contains("Speaker-count histogram 1:5, 2:1"));
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].speakerId, "S1");
    EXPECT_FLOAT_EQ(out[0].startTimeSeconds, 0);
    EXPECT_FLOAT_EQ(out[0].endTimeSeconds, 2);
    EXPECT_EQ(out[1].speakerId, "S2");
    EXPECT_FLOAT_EQ(out[1].startTimeSeconds, 2);
    EXPECT_FLOAT_EQ(out[1].endTimeSeconds, 6);
    EXPECT_EQ(out[2].speakerId, "S1");
    EXPECT_FLOAT_EQ(out[2].startTimeSeconds, 3);
    EXPECT_FLOAT_EQ(out[2].endTimeSeconds, 4);
}

TEST(OfflineReconstructionTest, HalvesRoundToEvenAndTieBreaksTakeLowClusters) {
    // One window, 2 local speakers, weights 1.5 (one frame of [1, 0.5]) -> 2; 2.5 -> 2.
    auto s = windows({{{1, 0.5f}, {1, 1.5f}}}, {0}, 1.0, 2);
    auto c = plain();
    c.postProcessing.exclusiveSegments = false;
    // Local speaker 1 has no cluster: the second cluster of the frame is the lowest without activation.
    const auto out = OfflineReconstruction(c).buildSegments(s, {{1, -2}}, {{1, 0}, {0, 1}, {0.5, 0.5}});
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].speakerId, "S1");
    EXPECT_FLOAT_EQ(out[0].qualityScore, 0);
    EXPECT_FLOAT_EQ(out[0].endTimeSeconds, 2);
    EXPECT_EQ(out[1].speakerId, "S2");
    EXPECT_FLOAT_EQ(out[1].qualityScore, 1);
}

TEST(OfflineReconstructionTest, MergeSanitizeAndExclusivity) {
    auto c = plain();
    c.embedding.minSegmentDurationSeconds = 1.0;
    OfflineReconstruction r(c);
    const auto merged = r.mergeSegments({seg("S1", 0, 2, 1.0f), seg("S1", 2.05f, 4, 0.5f)}, 0.1);
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_FLOAT_EQ(merged[0].endTimeSeconds, 4);
    EXPECT_NEAR(merged[0].qualityScore, (2 * 1.0 + 1.95 * 0.5) / 3.95, 1e-5);
    EXPECT_EQ(r.mergeSegments({seg("S1", 0, 2), seg("S1", 2.2f, 4)}, 0.1).size(), 2u);

    const auto exclusive = r.excludeOverlaps({seg("S1", 0, 5, 1), seg("S2", 4, 8, 0.8f)});
    ASSERT_EQ(exclusive.size(), 2u);
    EXPECT_FLOAT_EQ(exclusive[1].startTimeSeconds, 5);
    EXPECT_NEAR(exclusive[1].qualityScore, 0.8 * 0.75, 1e-6);
    EXPECT_EQ(r.excludeOverlaps({seg("S1", 0, 5), seg("S2", 4, 5.5f)}).size(), 1u);
    EXPECT_EQ(r.sanitize({seg("S1", 0, 0.5f), seg("S2", 1, 3)}).size(), 1u);
    c.segmentation.minDurationOn = 2.5;
    EXPECT_TRUE(OfflineReconstruction(c).sanitize({seg("S2", 1, 3)}).empty());
}

TEST(OfflineReconstructionTest, ZeroVoteRunsAndAssignment) {
    using namespace ZeroVoteReembedder;
    const std::vector<std::int64_t> counts{1, 1, 1, 1, 1, 0, 1, 1, 1, 2, 1, 1, 1, 1};
    std::vector<std::vector<double>> sums(14, {0.0, 0.0});
    sums[9] = {1, 0};
    const auto runs = detectRuns(counts, sums, 0.1, 0.4);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0], (std::pair<std::int64_t, std::int64_t>{0, 5}));
    EXPECT_EQ(runs[1], (std::pair<std::int64_t, std::int64_t>{10, 14}));  // ends at the frame count
    EXPECT_TRUE(detectRuns(counts, sums, 0, 0.4).empty());
    const auto tie = assignment({1, 1}, {{1, 0}, {0, 1}});
    ASSERT_TRUE(tie);
    EXPECT_EQ(tie->cluster, 0);
    EXPECT_EQ(tie->similarities.size(), 2u);
    EXPECT_FALSE(assignment({std::nan(""), 1}, {{1, 0}}));
    EXPECT_FALSE(assignment({1, 1}, {{0, 0}}));
}

TEST(OfflineReconstructionTest, ZeroVoteReembeddingUsesTheSpanEmbedder) {
    diartest::Log log;
    // One local speaker talks in frames 0..5 but has no cluster: every frame is a zero vote.
    auto s = windows({{{1}, {1}, {1}, {1}, {1}, {1}}}, {0}, 0.1);
    auto c = plain();
    c.zeroVoteReembed.enabled = true;
    std::vector<std::pair<double, double>> asked;
    const auto out = OfflineReconstruction(c).buildSegments(s, {{-2}}, {{1, 0}, {0, 1}}, [&](double a, double b) {
        asked.emplace_back(a, b);
        return std::optional<std::vector<float>>(std::vector<float>{0.1f, 0.9f});
    });
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_NEAR(asked[0].second, 0.6, 1e-9);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].speakerId, "S2");
    EXPECT_TRUE(log.contains("Zero-vote re-embed [0.00s\u20130.60s]: assigned S2 (cosines [0.110, 0.994])"));
    const auto kept = OfflineReconstruction(c).buildSegments(s, {{-2}}, {{1, 0}, {0, 1}},
                                                             [](double, double) { return std::optional<std::vector<float>>(); });
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].speakerId, "S1");
    EXPECT_TRUE(log.contains("embedding failed; keeping tie-break assignment"));
}

TEST(OfflineReconstructionTest, SpeakerDatabaseMeans) {
    OfflineReconstruction r(plain());
    EXPECT_TRUE(r.buildSpeakerDatabase({}).empty());
    const auto db = r.buildSpeakerDatabase({{"S1", {1, 3}, 0, 1, 1}, {"S1", {3, 5}, 1, 2, 1}, {"S2", {2, 2}, 2, 3, 1}});
    EXPECT_EQ(db.at("S1"), (std::vector<float>{2, 4}));
    EXPECT_EQ(db.at("S2"), (std::vector<float>{2, 2}));
}
