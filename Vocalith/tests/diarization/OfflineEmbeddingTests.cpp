#include <gtest/gtest.h>

#include <cmath>

#include "DiarizationTestSupport.hpp"
#include "diarization/offline/OfflineDiarizationError.hpp"
#include "diarization/offline/OfflineEmbeddingExtractor.hpp"
#include "diarization/offline/OfflineSegmentationProcessor.hpp"
#include "diarization/offline/SegmentationChunkStream.hpp"
#include "diarization/offline/WeightInterpolation.hpp"
#include "runtime/AudioSampleSource.hpp"

using namespace vocalith;
using diartest::append;
using platform::coreml::MLMultiArrayConstraint;
using platform::coreml::Shape;

namespace {

float cosine(const std::vector<float>& a, const std::vector<float>& b) {
    double dot = 0, na = 0, nb = 0;
    for (std::size_t i = 0; i < a.size(); ++i) dot += a[i] * b[i], na += a[i] * a[i], nb += b[i] * b[i];
    return static_cast<float>(dot / std::sqrt(na * nb));
}

OfflineEmbeddingExtractor makeExtractor(OfflineDiarizerConfig config = {}, const std::string& fbank = "FBank.mlmodelc",
                                        const std::string& embedding = "Embedding.mlmodelc") {
    return OfflineEmbeddingExtractor(diartest::model(fbank), diartest::model(embedding),
                                     PLDATransform(diartest::model("PldaRho.mlmodelc"), std::vector<double>(128, 30.0)),
                                     config);
}

SegmentationOutput segment(const std::vector<float>& audio, const OfflineDiarizerConfig& config = {}) {
    auto m = diartest::model("Segmentation.mlmodelc");
    return OfflineSegmentationProcessor().process(ArrayAudioSampleSource(audio), *m, config);
}

SegmentationChunk chunkOf(std::int64_t index, double offset, double frameDuration,
                          std::vector<std::vector<float>> weights) {
    return SegmentationChunk{index, offset, frameDuration, {}, std::move(weights)};
}

std::vector<std::vector<float>> framesOf(int frames, std::vector<float> row) {
    return std::vector<std::vector<float>>(static_cast<std::size_t>(frames), row);
}

}  // namespace

TEST(OfflineEmbeddingRunners, ShapesFromTheModelDescriptions) {
    const auto x = makeExtractor();
    EXPECT_EQ(x.audioSampleCount, 160000);
    EXPECT_EQ(x.fbankInputShape, (Shape{1, 1, 160000}));
    EXPECT_EQ(x.weightFrameCount, 200);
    EXPECT_EQ(x.weightInputShape, (Shape{1, 200}));
    EXPECT_EQ(x.modelBatchLimit, 32);
    OfflineDiarizerConfig big;
    big.embedding.batchSize = 64;
    EXPECT_EQ(makeExtractor(big).modelBatchLimit, 32);
    big.embedding.batchSize = 0;
    EXPECT_EQ(makeExtractor(big).modelBatchLimit, 1);
    OfflineDiarizerConfig shortWindow;
    shortWindow.segmentation.windowDurationSeconds = 5;
    EXPECT_EQ(makeExtractor(shortWindow).audioSampleCount, 80000);  // capped at the window
}

TEST(OfflineEmbeddingRunners, ShapeHelpers) {
    using X = OfflineEmbeddingExtractor;
    MLMultiArrayConstraint c;
    c.shape = {1, 80, 0};
    EXPECT_EQ(X::resolveElementCount(&c, 7), 80);
    c.shape = {0};
    EXPECT_EQ(X::resolveElementCount(&c, 7), 7);
    EXPECT_EQ(X::resolveElementCount(nullptr, 589), 589);
    EXPECT_EQ(X::sanitizedShape(Shape{-1, 0, 5}, Shape{1, 3}), (Shape{1, 3, 5}));
    EXPECT_EQ(X::sanitizedShape(Shape{}, Shape{0, 589}), (Shape{1, 589}));
    EXPECT_EQ(X::sanitizedShape(nullptr, Shape{1, 589}), (Shape{1, 589}));
}

TEST(OfflineEmbeddingRunners, ModelsWithoutTheInterfaceAreRefused) {
    diartest::Log log;
    const std::pair<std::pair<const char*, const char*>, const char*> rows[] = {
        {{"FBankNoFeatures.mlmodelc", "Embedding.mlmodelc"}, "FBANK model missing `fbank_features` multiarray output"},
        {{"FBank.mlmodelc", "EmbeddingNoWeights.mlmodelc"}, "Embedding model missing `weights` multiarray input"},
        {{"Embedding.mlmodelc", "Embedding.mlmodelc"}, "FBANK model is missing `audio` multiarray input; required for offline pipeline"},
    };
    for (const auto& [models, message] : rows) {
        try {
            makeExtractor({}, models.first, models.second);
            ADD_FAILURE() << message;
        } catch (const OfflineDiarizationError& e) {
            EXPECT_EQ(e.payload(), message);
            EXPECT_TRUE(log.contains(message));
        }
    }
}

TEST(OfflineEmbeddingRunners, InterpolationCoefficients) {
    WeightInterpolation::InterpolationCoefficients c(3, 6);
    EXPECT_EQ(c.interpolate({0, 1, 2}), (std::vector<float>{0, 0.25f, 0.75f, 1.25f, 1.75f, 2}));
    EXPECT_EQ(c.lowerIndices, (std::vector<std::int64_t>{0, 0, 0, 1, 1, 2}));
    EXPECT_TRUE(c.interpolate({}).empty());
}

TEST(OfflineEmbeddingExtraction, TonesMapToTwoSpeakersWithTimes) {
    std::vector<float> audio;
    append(audio, 10, 0.1f, 500);   // local speaker 0, tone A
    append(audio, 10, 0.2f, 1000);  // local speaker 1, tone B
    const auto seg = segment(audio);
    ASSERT_EQ(seg.numChunks, 10);
    const auto out = makeExtractor().extractEmbeddings(audio, seg);
    ASSERT_FALSE(out.empty());
    const TimedEmbedding* a0 = nullptr;
    const TimedEmbedding* b0 = nullptr;
    for (const auto& e : out) {
        ASSERT_EQ(e.embedding256.size(), 256u);
        ASSERT_EQ(e.rho128.size(), 128u);
        ASSERT_EQ(e.frameWeights.size(), 100u);
        if (e.speakerIndex == 0 && !a0) a0 = &e;
        if (e.speakerIndex == 1 && !b0) b0 = &e;
    }
    ASSERT_TRUE(a0 && b0);
    for (const auto& e : out) {
        EXPECT_GT(cosine(e.embedding256, e.speakerIndex == 0 ? a0->embedding256 : b0->embedding256), 0.99f);
        EXPECT_LT(cosine(e.embedding256, e.speakerIndex == 0 ? b0->embedding256 : a0->embedding256), 0.5f);
    }
    // Window 3 starts at 6 s: speaker 0 talks for its first 4 s, speaker 1 for the rest.
    for (const auto& e : out) {
        if (e.chunkIndex != 3) continue;
        if (e.speakerIndex == 0) {
            EXPECT_EQ(e.startFrame, 0);
            EXPECT_EQ(e.endFrame, 39);
            EXPECT_DOUBLE_EQ(e.startTime, 6.0);
            EXPECT_NEAR(e.endTime, 10.0, 1e-9);
        } else {
            EXPECT_EQ(e.startFrame, 40);
            EXPECT_NEAR(e.startTime, 10.0, 1e-9);
            EXPECT_NEAR(e.endTime, 16.0, 1e-9);
        }
    }
}

TEST(OfflineEmbeddingExtraction, MaskRulesShortFallbackAndOverlap) {
    diartest::Log log;
    std::vector<float> audio;
    append(audio, 10, 0.1f, 500);
    OfflineDiarizerConfig config;
    config.embedding.minSegmentDurationSeconds = 3.0;  // 30 frames
    SegmentationChunkStream stream;
    std::vector<std::vector<float>> w = framesOf(100, {0, 0, 0});
    for (int f = 0; f < 19; ++f) w[f][0] = 1;        // speaker 0: 19% of the frames, dropped
    for (int f = 20; f < 45; ++f) w[f][1] = 1;       // speaker 1: 25 frames, kept through the fallback
    for (int f = 50; f < 100; ++f) w[f][2] = 1;      // speaker 2: 50 frames, 10 of them overlapped
    for (int f = 40; f < 60; ++f) w[f][2] = 1;
    stream.push(chunkOf(0, 0.0, 0.1, w));
    stream.finish();
    const auto out = makeExtractor(config).extractEmbeddings(ArrayAudioSampleSource(audio), stream);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].speakerIndex, 1);
    EXPECT_EQ(out[0].startFrame, 20);  // the raw mask, overlap included
    EXPECT_EQ(out[0].endFrame, 44);
    EXPECT_EQ(out[1].speakerIndex, 2);
    EXPECT_EQ(out[1].startFrame, 45);  // overlapped frames 40..44 left out
    EXPECT_EQ(out[1].endFrame, 99);
    EXPECT_TRUE(log.contains("Embedding masks generated: 2 (meanActiveFrames=40.0, fallbackMasks=1, emptyMasks=1)"));
}

TEST(OfflineEmbeddingExtraction, OffsetAndFrameDurationFallbacks) {
    std::vector<float> audio;
    append(audio, 30, 0.1f, 500);
    SegmentationChunkStream stream;
    stream.push(chunkOf(2, std::nan(""), 0.0, framesOf(100, {1, 0, 0})));
    stream.push(chunkOf(5, 40.0, 0.1, framesOf(100, {1, 0, 0})));  // lies past the audio: skipped
    stream.push(chunkOf(6, 1.0, 0.1, {}));                            // no frames: skipped
    stream.finish();
    const auto out = makeExtractor().extractEmbeddings(ArrayAudioSampleSource(audio), stream);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].chunkIndex, 2);
    EXPECT_DOUBLE_EQ(out[0].startTime, 20.0);
    EXPECT_NEAR(out[0].endTime, 30.0, 1e-9);
}

TEST(OfflineEmbeddingExtraction, MaskSimilaritySkipsRepeatedMasks) {
    std::vector<float> audio;
    append(audio, 20, 0.1f, 500);
    OfflineDiarizerConfig config;
    config.embedding.skipStrategy = OfflineDiarizerConfig::EmbeddingSkipStrategy::maskSimilarity(0.0f);
    testing::internal::CaptureStderr();
    const auto out = makeExtractor(config).extractEmbeddings(audio, segment(audio));
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(out.size(), 10u);
    EXPECT_EQ(out[1].embedding256, out[0].embedding256);
    EXPECT_NE(err.find(", skipped=9/10\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("[Profiling] Embedding timings: fbankTotal="), err.find("[Profiling] Embedding"));

    testing::internal::CaptureStderr();
    makeExtractor().extractEmbeddings(audio, segment(audio));
    EXPECT_EQ(testing::internal::GetCapturedStderr().find("skipped="), std::string::npos);
}

TEST(OfflineEmbeddingExtraction, EmptyStream) {
    diartest::Log log;
    SegmentationChunkStream stream;
    stream.finish();
    testing::internal::CaptureStderr();
    const auto out = makeExtractor().extractEmbeddings(ArrayAudioSampleSource({}), stream);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(log.contains("Embedding extractor produced no valid speaker masks"));
}

TEST(OfflineEmbeddingExtraction, StreamErrorEndsTheCall) {
    SegmentationChunkStream stream;
    stream.push(chunkOf(0, 0.0, 0.1, framesOf(100, {1, 0, 0})));
    stream.finish(std::make_exception_ptr(OfflineDiarizationError::processingFailed("segmentation broke")));
    EXPECT_THROW(makeExtractor().extractEmbeddings(ArrayAudioSampleSource(std::vector<float>(160000, 0.1f)), stream),
                 OfflineDiarizationError);
}

TEST(OfflineEmbeddingExtraction, IntegerEmbeddingOutputIsRefused) {
    std::vector<float> audio;
    append(audio, 10, 0.1f, 500);
    try {
        makeExtractor({}, "FBank.mlmodelc", "EmbeddingInt.mlmodelc").extractEmbeddings(audio, segment(audio));
        FAIL();
    } catch (const OfflineDiarizationError& e) {
        EXPECT_EQ(e.payload(), "Embedding: output \"embedding\" has [1, 256] int32, needed a float element type");
    }
}

TEST(OfflineEmbeddingExtraction, SpansAreEmbeddedWithTheirShareOfFrames) {
    std::vector<float> audio;
    append(audio, 10, 0.1f, 500);
    append(audio, 10, 0.1f, 1000);
    const auto x = makeExtractor();
    ArrayAudioSampleSource source(audio);
    const auto full = x.embedSpan(source, 0, 10);
    const auto part = x.embedSpan(source, 1.0, 3.5);     // 2.5 s: 50 of 200 weights
    const auto other = x.embedSpan(source, 12.0, 40.0);  // runs past the end: clipped
    EXPECT_GT(cosine(full, part), 0.99f);
    EXPECT_LT(cosine(full, other), 0.5f);
    try {
        x.embedSpan(source, 25.0, 30.0);
        FAIL();
    } catch (const OfflineDiarizationError& e) {
        EXPECT_EQ(e.payload(), "embedSpan: empty span [25.0s, 30.0s)");
    }
    EXPECT_THROW(x.embedSpan(source, 3.0, 3.0), OfflineDiarizationError);
}
