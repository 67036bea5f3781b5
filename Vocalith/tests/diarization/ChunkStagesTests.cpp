#include <gtest/gtest.h>

#include "OnlineTestSupport.hpp"
#include "coreml/MLModel.hpp"
#include "diarization/DiarizerError.hpp"
#include "diarization/online/DiarizerModels.hpp"
#include "diarization/online/EmbeddingExtractor.hpp"
#include "diarization/online/SegmentationProcessor.hpp"

using namespace vocalith;
using namespace onlinetest;
using platform::coreml::MLModel;

namespace {

std::shared_ptr<MLModel> seg() { return MLModel::load(modelsDir() / "pyannote_segmentation.mlmodelc"); }
std::shared_ptr<MLModel> emb() { return MLModel::load(modelsDir() / "wespeaker_v2.mlmodelc"); }

std::vector<float> toneChunk(int k, std::size_t samples = chunkSamples) {
    std::vector<float> a(samples, 0.0f);
    paint(a, 0, samples / frameSamples + 1, 0.1f, k);
    return a;
}

}  // namespace

TEST(ChunkSegmentation, PowersetClassesBecomeSpeakerActivity) {
    // Frames: class 4, class 0, a tie of classes 2 and 5, class 6.
    std::vector<float> scores = {0, 0, 0, 0, 9, 0, 0,  //
                                 5, 1, 1, 1, 1, 1, 1,  //
                                 0, 0, 3, 0, 0, 3, 0,  //
                                 0, 0, 0, 0, 0, 0, 2};
    auto out = SegmentationProcessor::powersetConversion(scores, 1, 4, 7);
    ASSERT_EQ(out.size(), 1u);
    ASSERT_EQ(out[0].size(), 4u);
    EXPECT_EQ(out[0][0], (std::vector<float>{1, 1, 0}));
    EXPECT_EQ(out[0][1], (std::vector<float>{0, 0, 0}));
    EXPECT_EQ(out[0][2], (std::vector<float>{0, 1, 0}));
    EXPECT_EQ(out[0][3], (std::vector<float>{0, 1, 1}));
    // A best class beyond the seven known ones is refused, not read out of the table.
    std::vector<float> eight = {0, 0, 0, 0, 0, 0, 0, 1};
    EXPECT_THROW(SegmentationProcessor::powersetConversion(eight, 1, 1, 8), DiarizerError);
}

TEST(ChunkSegmentation, ModelOutputFollowsTheAudio) {
    // 80000 samples: the rest of the 160000-sample input is silence.
    std::vector<float> half(80000, 0.0f);
    paint(half, 0, 100, 0.1f, 10);
    paint(half, 100, 200, 0.4f, 20);
    paint(half, 200, 300, 0.2f, 0);
    SegmentationProcessor processor;
    auto result = processor.getSegments(half, *seg(), 160000);
    ASSERT_EQ(result.segments.size(), 1u);
    const auto& frames = result.segments[0];
    ASSERT_EQ(frames.size(), 589u);
    EXPECT_EQ(frames[50], (std::vector<float>{1, 0, 0}));
    EXPECT_EQ(frames[150], (std::vector<float>{1, 1, 0}));
    EXPECT_EQ(frames[250], (std::vector<float>{0, 1, 0}));
    for (std::size_t f = 297; f < frames.size(); ++f) ASSERT_EQ(frames[f], (std::vector<float>{0, 0, 0})) << f;
    ASSERT_TRUE(result.featureProvider);
    EXPECT_TRUE(result.featureProvider->multiArrayValue("segments"));
}

TEST(ChunkSegmentation, MissingSegmentsOutputIsAnError) {
    auto model = MLModel::load(variantsDir() / "SegmentationNoSegments.mlmodelc");
    try {
        SegmentationProcessor().getSegments(toneChunk(10), *model, 160000);
        FAIL() << "no error";
    } catch (const DiarizerError& e) {
        EXPECT_EQ(e.errorCase(), DiarizerError::Case::processingFailed);
        EXPECT_EQ(e.reason(), "Missing segments output from segmentation model");
    }
}

TEST(ChunkEmbedding, MasksBelowTheThresholdCostNoModelRun) {
    // The segmentation model as embedding model would fail if it were run.
    EmbeddingExtractor wrong(seg());
    EXPECT_TRUE(wrong.getEmbeddings(toneChunk(10), {}, 10).empty());
    auto zeros = wrong.getEmbeddings(toneChunk(10), {std::vector<float>(589, 0.0f), std::vector<float>(589, 0.009f)}, 10);
    ASSERT_EQ(zeros.size(), 2u);
    EXPECT_EQ(zeros[0], std::vector<float>(256, 0.0f));
    EXPECT_EQ(zeros[1], std::vector<float>(256, 0.0f));
    EXPECT_THROW(wrong.getEmbeddings(toneChunk(10), {std::vector<float>(589, 1.0f)}, 10), std::exception);

    EmbeddingExtractor extractor(emb());
    auto mask = [](float sum) {
        std::vector<float> m(589, 0.0f);
        for (int i = 0; i < static_cast<int>(sum); ++i) m[static_cast<std::size_t>(i * 10)] = 1.0f;
        return m;
    };
    auto out = extractor.getEmbeddings(toneChunk(20), {mask(5), mask(10), mask(40)}, 10);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0], std::vector<float>(256, 0.0f));
    EXPECT_NEAR(norm(out[1]), 20.0f, 0.5f);
    EXPECT_GT(cosine(out[1], out[2]), 0.999f);
}

TEST(ChunkEmbedding, AShortChunkAndItsMasksAreRepeatedTogether) {
    EmbeddingExtractor extractor(emb());
    const auto voiceA = extractor.getEmbeddings(toneChunk(10), {std::vector<float>(589, 1.0f)}, 10)[0];
    const auto voiceB = extractor.getEmbeddings(toneChunk(30), {std::vector<float>(589, 1.0f)}, 10)[0];
    // 40000 samples: voice A then voice B, 20000 samples each; K = (589 x 40000 + 80000) / 160000 = 147.
    std::vector<float> audio(40000, 0.0f);
    for (std::size_t i = 0; i < 40000; ++i) {
        const int k = i < 20000 ? 10 : 30;
        audio[i] = 0.05f * static_cast<float>(std::sin(2.0 * M_PI * k * static_cast<double>(i) / 270.0));
    }
    // Ones over voice B of the first pass (frames 76..146) and, beyond K, frames 147..220 that must be
    // cut: repeated, the mask stays on voice B.
    std::vector<float> mask(589, 0.0f);
    for (std::size_t f = 76; f < 221; ++f) mask[f] = 1.0f;
    const auto e = extractor.getEmbeddings(audio, {mask}, 10)[0];
    EXPECT_GT(cosine(e, voiceB), 0.98f);
    EXPECT_LT(cosine(e, voiceA), 0.2f);

    EXPECT_THROW(extractor.getEmbeddings(audio, {mask, std::vector<float>(100, 1.0f)}, 10), DiarizerError);
    // No audio: nothing for the model to hear, and a vector without a direction is no voice print.
    try {
        extractor.getEmbeddings({}, {std::vector<float>(589, 1.0f)}, 10);
        ADD_FAILURE() << "an embedding of nothing";
    } catch (const DiarizerError& e) {
        EXPECT_NE(e.reason().find("no direction"), std::string::npos) << e.reason();
    }
}

TEST(ChunkEmbedding, MissingEmbeddingOutputIsAnError) {
    EmbeddingExtractor extractor(MLModel::load(variantsDir() / "WespeakerNoEmbedding.mlmodelc"));
    try {
        extractor.getEmbeddings(toneChunk(10), {std::vector<float>(589, 1.0f)}, 10);
        ADD_FAILURE() << "embedded without the output";
    } catch (const DiarizerError& e) {
        EXPECT_EQ(e.reason(), "Embedding: output \"embedding\" is missing");
    }
}
