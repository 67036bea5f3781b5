#include <gtest/gtest.h>

#include "../LogCapture.hpp"
#include "SortformerTestSupport.hpp"
#include "testsupport/ProcessDriver.hpp"
#include "coreml/MLModel.hpp"
#include "diarization/SortformerError.hpp"
#include "diarization/SortformerModels.hpp"

namespace fs = std::filesystem;
using namespace vocalith;
using sortformertest::package;
using platform::coreml::MLComputeUnits;

namespace {

SortformerModels load(const std::string& name) {
    return SortformerModels::load(SortformerConfig::defaultConfig(), package(name), MLComputeUnits::cpuOnly);
}

// 104 mel frames of the log floor with a loud bin 40 (slot 1) in encoder frames 2 and 3.
std::vector<float> firstChunk() {
    std::vector<float> mel(104 * 128, -16.0f);
    for (int f = 16; f < 32; ++f) mel[f * 128 + 40] = 4.0f;
    return mel;
}

}  // namespace

TEST(SortformerModels, RunsTheChunkAndReadsEveryOutputNameForm) {
    for (const char* name : {"Sortformer_v2.1", "PlainNames", "HalfEmbeddings"}) {
        SCOPED_TRACE(name);
        auto m = load(name);
        EXPECT_EQ(m.chunkArray->shape(), (platform::coreml::Shape{1, 112, 128}));
        EXPECT_EQ(m.fifoArray->shape(), (platform::coreml::Shape{1, 40, 512}));
        EXPECT_EQ(m.spkcacheArray->shape(), (platform::coreml::Shape{1, 188, 512}));
        // A longer chunk first, so the zeroed tail of the next copy shows.
        m.runMainModel(std::vector<float>(112 * 128, 1.0f), 112, {}, 0, {}, 0, SortformerConfig::defaultConfig());
        const auto out = m.runMainModel(firstChunk(), 104, {}, 0, {}, 0, SortformerConfig::defaultConfig());
        const float* chunk = m.chunkArray->data<float>();
        EXPECT_EQ(chunk[104 * 128], 0.0f);
        EXPECT_EQ(chunk[112 * 128 - 1], 0.0f);
        EXPECT_EQ(m.chunkLengthArray->data<std::int32_t>()[0], 104);
        EXPECT_EQ(m.fifoLengthArray->data<std::int32_t>()[0], 0);
        EXPECT_EQ(out.chunkLength, 13);
        ASSERT_EQ(out.chunkEmbeddings.size(), 14u * 512);
        EXPECT_NEAR(out.chunkEmbeddings[2 * 512 + 40], 4.0f, 1e-2);
        ASSERT_EQ(out.predictions.size(), (188u + 40 + 14) * 4);
        EXPECT_GT(out.predictions[2 * 4 + 1], 0.9f);
        EXPECT_LT(out.predictions[0 * 4 + 1], 0.1f);
        EXPECT_EQ(out.predictions[13 * 4 + 1], 0.0f);  // beyond the valid rows
    }
    // A graph declaring neither name is refused at load, before any chunk.
    try {
        load("NoPreds");
        FAIL();
    } catch (const SortformerError& e) {
        EXPECT_STREQ(e.what(),
                     "Failed to load Sortformer model: Sortformer: output \"speaker_preds_out\" or \"speaker_preds\" is missing");
    }
}

TEST(SortformerModels, EmbeddedConfigAndMismatchLine) {
    vocalith::test::LogCapture log;
    const auto c = SortformerConfig::defaultConfig();
    auto good = load("Sortformer_v2.1");
    ASSERT_TRUE(good.embeddedConfig());
    EXPECT_EQ(*good.embeddedConfig(), (SortformerModels::EmbeddedConfig{6, 1, 7, 40, 188}));
    good.checkConfigMatch(c);
    EXPECT_FALSE(log.contains("mismatch"));
    EXPECT_EQ(load("PlusSign").embeddedConfig()->chunkLen, 6);
    EXPECT_FALSE(load("NotInteger").embeddedConfig());
    load("FifoMismatch").checkConfigMatch(c);
    EXPECT_EQ(log.count("Sortformer config mismatch \u2014 diarizer config does not match the loaded model. This "
                        "produces incorrect and much slower diarization. diarizer(chunkLen=6, leftCtx=1, rightCtx=7, "
                        "fifoLen=40, spkcacheLen=188) vs model(chunkLen=6, leftCtx=1, rightCtx=7, fifoLen=188, "
                        "spkcacheLen=188). Construct SortformerDiarizer with the SortformerConfig matching the model "
                        "variant."),
              1u);
}

TEST(SortformerModels, ComputeUnitRecommendationAndHubPreconditions) {
    vocalith::test::LogCapture log;
    auto high = SortformerConfig::highContextV2_1();
    const double gb = 1073741824.0;
    EXPECT_EQ(SortformerModels::recommendedComputeUnits(high, 7.9 * gb), MLComputeUnits::cpuOnly);
    EXPECT_TRUE(log.contains("Loading large fp16 highContextV2_1 head on a 7.9GB device with .cpuOnly"));
    log.clear();
    EXPECT_EQ(SortformerModels::recommendedComputeUnits(high, 16 * gb), MLComputeUnits::all);
    high.precision = SortformerConfig::ModelPrecision::palettized;
    EXPECT_EQ(SortformerModels::recommendedComputeUnits(high, 7.9 * gb), MLComputeUnits::all);
    EXPECT_EQ(SortformerModels::recommendedComputeUnits(SortformerConfig::fastV2_1(), 2 * gb), MLComputeUnits::all);
    EXPECT_TRUE(log.lines().empty());
    EXPECT_TRUE(SortformerModels::defaultConfiguration().allowLowPrecisionAccumulationOnGPU);

    SortformerConfig noVariant(std::nullopt, SortformerConfig::ModelPrecision::fp16);
    tavro::testsupport::TempDir tmp;
    try {
        SortformerModels::loadFromHuggingFace(noVariant, fs::path(tmp.path()));
        FAIL();
    } catch (const SortformerError& e) {
        EXPECT_STREQ(e.what(), "Failed to load Sortformer model: Unsupported Sortformer configuration");
    }
    EXPECT_TRUE(fs::is_empty(tmp.path()));
}
