#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "diarization/offline/OfflineDiarizationError.hpp"
#include "diarization/offline/OfflineDiarizerConfig.hpp"
#include "diarization/offline/VBxOutput.hpp"
#include "diarization/online/ChunkEmbedding.hpp"
#include "diarization/online/PipelineTimings.hpp"
#include "diarization/online/TimedSpeakerSegment.hpp"

using namespace vocalith;

TEST(DiarizationRecords, SegmentsAreDistinctAndDurationIsNotChecked) {
    TimedSpeakerSegment a("S1", {1, 2}, 1.0f, 3.5f, 0.9f), b("S1", {1, 2}, 1.0f, 3.5f, 0.9f);
    EXPECT_NE(a.id, b.id);
    EXPECT_FLOAT_EQ(a.durationSeconds(), 2.5f);
    EXPECT_FLOAT_EQ(TimedSpeakerSegment("S1", {}, 4.0f, 3.0f, 0).durationSeconds(), -1.0f);
}

TEST(DiarizationRecords, TimingsTotalsPercentagesAndBottleneck) {
    PipelineTimings zero(0, 0, 0, 0, 0, 0);
    EXPECT_TRUE(zero.stagePercentages().empty());
    EXPECT_EQ(zero.bottleneckStage(), "Model Compilation");
    EXPECT_EQ(PipelineTimings(0.5, 0.1, 2.0, 2.0, 1.0, 0.2).bottleneckStage(), "Segmentation");

    PipelineTimings t(1, 0, 1, 1, 1, 0);
    EXPECT_DOUBLE_EQ(t.totalInferenceSeconds, 3);
    EXPECT_DOUBLE_EQ(t.totalProcessingSeconds, 4);
    const auto p = t.stagePercentages();
    ASSERT_EQ(p.size(), 6u);
    for (const char* name : {"Model Compilation", "Segmentation", "Embedding Extraction", "Speaker Clustering"})
        EXPECT_DOUBLE_EQ(p.at(name), 25) << name;
    EXPECT_DOUBLE_EQ(p.at("Audio Loading"), 0);
    EXPECT_DOUBLE_EQ(p.at("Post Processing"), 0);
}

TEST(DiarizationRecords, TimingsCodingKeepsTotalsAsRead) {
    const std::string encoded = PipelineTimings(1, 2, 3, 4, 5, 6).encodeJSON();
    EXPECT_EQ(encoded.find("\"modelCompilationSeconds\""), 1u);
    EXPECT_LT(encoded.find("postProcessingSeconds"), encoded.find("totalInferenceSeconds"));
    EXPECT_DOUBLE_EQ(PipelineTimings::decodeJSON(encoded).totalProcessingSeconds, 21);

    const auto odd = PipelineTimings::decodeJSON(
        R"({"modelCompilationSeconds":1,"audioLoadingSeconds":1,"segmentationSeconds":1,"embeddingExtractionSeconds":1,)"
        R"("speakerClusteringSeconds":1,"postProcessingSeconds":1,"totalInferenceSeconds":99,"totalProcessingSeconds":7,"x":1})");
    EXPECT_DOUBLE_EQ(odd.totalInferenceSeconds, 99);
    EXPECT_DOUBLE_EQ(odd.totalProcessingSeconds, 7);
    EXPECT_THROW(PipelineTimings::decodeJSON(
                     R"({"modelCompilationSeconds":1,"audioLoadingSeconds":1,"segmentationSeconds":1,)"
                     R"("embeddingExtractionSeconds":1,"speakerClusteringSeconds":1,"postProcessingSeconds":1,"totalProcessingSeconds":7})"),
                 std::invalid_argument);
}

TEST(DiarizationRecords, ChunkEmbeddingRoundTrip) {
    ChunkEmbedding e{"S2", 7, 1, 14.25, 19.5, {0.5f, -1.25f, 3.0e-8f}, {0.1, 1.0 / 3.0}};
    const auto back = ChunkEmbedding::decodeJSON(e.encodeJSON());
    EXPECT_EQ(back.speakerId, "S2");
    EXPECT_EQ(back.chunkIndex, 7);
    EXPECT_EQ(back.speakerIndex, 1);
    EXPECT_DOUBLE_EQ(back.startTimeSeconds, 14.25);
    EXPECT_DOUBLE_EQ(back.endTimeSeconds, 19.5);
    EXPECT_EQ(back.embedding256, e.embedding256);
    EXPECT_EQ(back.rho128, e.rho128);
    EXPECT_THROW(ChunkEmbedding::decodeJSON(R"({"speakerId":"S1","chunkIndex":1})"), std::invalid_argument);
}

TEST(OfflineDiarizationErrorTest, Descriptions) {
    EXPECT_STREQ(OfflineDiarizationError::noSpeechDetected().what(), "No speech detected in audio");
    EXPECT_STREQ(OfflineDiarizationError::processingFailed("x").what(), "Processing failed: x");
    EXPECT_STREQ(OfflineDiarizationError::modelNotLoaded("FBank").what(), "Model not loaded: FBank");
    EXPECT_STREQ(OfflineDiarizationError::invalidBatchSize("b").what(), "Invalid batch size: b");
    EXPECT_STREQ(OfflineDiarizationError::exportFailed("e").what(), "Failed to export data: e");
}

namespace {
std::string validationMessage(const OfflineDiarizerConfig& c) {
    try {
        c.validate();
    } catch (const OfflineDiarizationError& e) {
        return e.what();
    }
    return "";
}
}  // namespace

TEST(OfflineDiarizerConfigTest, DefaultsAndDerivedSizes) {
    const auto c = OfflineDiarizerConfig::defaultConfig();
    EXPECT_EQ(validationMessage(c), "");
    EXPECT_EQ(c.samplesPerWindow(), 160000);
    EXPECT_EQ(c.samplesPerStep(), 32000);
    EXPECT_TRUE(c.clustering.constrainedAssignment);
    EXPECT_FALSE(c.exposeChunkEmbeddings);
    auto full = c;
    full.segmentation.stepRatio = 1.0;
    EXPECT_EQ(full.samplesPerStep(), 160000);
    auto tiny = c;
    tiny.segmentation.stepRatio = 1e-9;
    EXPECT_EQ(tiny.samplesPerStep(), 1);
    auto huge = c;
    huge.segmentation.windowDurationSeconds = std::numeric_limits<double>::infinity();
    EXPECT_EQ(validationMessage(huge), "");
    EXPECT_GT(huge.samplesPerWindow(), 0);
}

TEST(OfflineDiarizerConfigTest, ValidationRulesInOrder) {
    using C = OfflineDiarizerConfig;
    struct Row {
        void (*change)(C&);
        const char* message;
    };
    const Row rows[] = {
        {[](C& c) { c.clustering.threshold = 2.0; }, ""},
        {[](C& c) { c.clustering.threshold = 0; }, "Invalid configuration: clustering.threshold must be within (0, 2], got 0.0"},
        {[](C& c) { c.clustering.threshold = 2.0000001; }, "Invalid configuration: clustering.threshold must be within (0, 2], got 2.0000001"},
        {[](C& c) { c.clustering.threshold = std::nan(""); }, "Invalid configuration: clustering.threshold must be within (0, 2], got nan"},
        {[](C& c) { c.clustering.threshold = 0, c.segmentation.sampleRate = 0; }, "Invalid configuration: clustering.threshold must be within (0, 2], got 0.0"},
        {[](C& c) { c.clustering.warmStartFa = 0; }, "Invalid configuration: clustering warm-start Fa/Fb must be positive (Fa=0.0, Fb=0.8)"},
        {[](C& c) { c.segmentation.windowDurationSeconds = -1; }, "Invalid configuration: segmentation.windowDurationSeconds must be positive, got -1.0"},
        {[](C& c) { c.segmentation.sampleRate = 0; }, "Invalid configuration: sampleRate must be positive"},
        {[](C& c) { c.segmentation.stepRatio = 2.5; }, "Invalid configuration: segmentation.stepRatio must be within (0, 1], got 2.5"},
        {[](C& c) { c.embedding.batchSize = 0; }, "Invalid batch size: embeddingBatchSize must be > 0"},
        {[](C& c) { c.embedding.batchSize = 33; }, "Invalid batch size: embeddingBatchSize must be <= 32 to fit PLDA batch limits"},
        {[](C& c) { c.embedding.batchSize = 32; }, ""},
        {[](C& c) { c.vbx.maxIterations = 0; }, "Invalid configuration: maxVBxIterations must be > 0, got 0"},
        {[](C& c) { c.vbx.convergenceTolerance = 0; }, "Invalid configuration: convergenceTolerance must be positive"},
        {[](C& c) { c.embedding.minSegmentDurationSeconds = -0.5; }, "Invalid configuration: embedding.minSegmentDuration must be >= 0"},
        {[](C& c) { c.postProcessing.minGapDurationSeconds = -1; }, "Invalid configuration: minGapDuration must be >= 0"},
        {[](C& c) { c.zeroVoteReembed.minDurationSeconds = -1; }, "Invalid configuration: zeroVoteReembed.minDurationSeconds must be >= 0, got -1.0"},
        {[](C& c) { c.segmentation.minDurationOn = -1; }, "Invalid configuration: segmentation.minDurationOn must be >= 0"},
        {[](C& c) { c.segmentation.minDurationOff = -1; }, "Invalid configuration: segmentation.minDurationOff must be >= 0"},
        {[](C& c) { c.segmentation.speechOnsetThreshold = 1.5f, c.segmentation.speechOffsetThreshold = 2.0f; }, "Invalid configuration: speechOnsetThreshold must be within [0, 1], got 1.5"},
        {[](C& c) { c.segmentation.speechOffsetThreshold = 0.6f; }, "Invalid configuration: speechOffsetThreshold must be within [0, speechOnsetThreshold], got 0.6"},
        {[](C& c) { c.segmentation.speechOffsetThreshold = 0.5f; }, ""},
        {[](C& c) { c.clustering.windowChunks = 0; }, "Invalid configuration: clustering.windowChunks must be >= 1, got 0"},
        {[](C& c) { c.clustering.windowChunks = 1; }, ""},
    };
    for (const auto& row : rows) {
        C c;
        row.change(c);
        EXPECT_EQ(validationMessage(c), row.message);
    }
}

TEST(OfflineDiarizerConfigTest, FlatViewsAndTheFlatForm) {
    OfflineDiarizerConfig c;
    c.setMaxVBxIterations(7);
    c.setEmbeddingExportPath(std::string("/x.json"));
    c.setFa(0.2);
    EXPECT_EQ(c.vbx.maxIterations, 7);
    EXPECT_EQ(c.export_.embeddingsPath, "/x.json");
    EXPECT_DOUBLE_EQ(c.clustering.warmStartFa, 0.2);
    EXPECT_FLOAT_EQ(c.speechOnsetThreshold(), 0.5f);
    const auto f = OfflineDiarizerConfig::flat(0.7, 0.1, 0.9, 5.0, 8000, 0.5, 16, false,
                                               OfflineDiarizerConfig::EmbeddingSkipStrategy::maskSimilarity(0.9f), 2.0,
                                               0.3, false, 0.6f, 0.4f, 0.1, 0.2, 10, 0.01, std::nullopt);
    EXPECT_EQ(f.samplesPerWindow(), 40000);
    EXPECT_EQ(f.samplesPerStep(), 20000);
    EXPECT_EQ(f.embeddingSkipStrategy(), OfflineDiarizerConfig::EmbeddingSkipStrategy::maskSimilarity(0.9f));
    EXPECT_DOUBLE_EQ(f.segmentationMinDurationOff(), 0.2);
    EXPECT_TRUE(f.clustering.constrainedAssignment);
    EXPECT_FALSE(f.zeroVoteReembed.enabled);
    EXPECT_DOUBLE_EQ(f.zeroVoteReembed.minDurationSeconds, 0.4);
    EXPECT_FALSE(f.exposeChunkEmbeddings);
    EXPECT_EQ(validationMessage(f), "");
}

TEST(OfflineDiarizerConfigTest, WithSpeakersChangesOnlyTheCounts) {
    auto base = OfflineDiarizerConfig::defaultConfig();
    base.clustering.constrainedAssignment = false;
    base.clustering.threshold = 0.7;
    const auto exact = base.withSpeakers(3);
    EXPECT_EQ(exact.clustering.numSpeakers, 3);
    EXPECT_FALSE(exact.clustering.minSpeakers);
    EXPECT_FALSE(exact.clustering.maxSpeakers);
    const auto bounded = exact.withSpeakers(2, std::nullopt);
    EXPECT_EQ(bounded.clustering.minSpeakers, 2);
    EXPECT_FALSE(bounded.clustering.maxSpeakers);
    EXPECT_FALSE(bounded.clustering.numSpeakers);
    EXPECT_FALSE(bounded.clustering.constrainedAssignment);
    EXPECT_DOUBLE_EQ(bounded.clustering.threshold, 0.7);
}

TEST(VBxOutputTest, ActiveAndAssignedCounts) {
    VBxOutput out;
    out.numClusters = 4;
    EXPECT_EQ(out.activeClusterCount(), 4);
    out.pi = {0.5, 1e-7, 0.5};
    EXPECT_EQ(out.activeClusterCount(), 2);
    out.gamma = {{0.2, 0.8}, {0.9, 0.1}, {0.5, 0.5}};
    EXPECT_EQ(out.assignedClusterCount(), 2);
    out.gamma = {{0.1, 0.9}, {0.3, 0.7}};
    EXPECT_EQ(out.assignedClusterCount(), 1);
    out.gamma = {{}, {}};
    EXPECT_EQ(out.assignedClusterCount(), 2);
}
