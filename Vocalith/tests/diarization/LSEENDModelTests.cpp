#include <gtest/gtest.h>

#include "coreml/MLModel.hpp"
#include "diarization/lseend/LSEENDError.hpp"
#include "diarization/lseend/LSEENDModel.hpp"

namespace fs = std::filesystem;
using namespace vocalith;
using platform::coreml::MLComputeUnits;

namespace {

fs::path bundle(const std::string& name) {
    return fs::path(TAVRO_TEST_MODELS_DIR) / "diarization" / "lseend" / (name + ".mlmodelc");
}

}  // namespace

TEST(LSEENDMetadata, ConfigKeysDerivedSizesAndRejections) {
    LSEENDModel camel(bundle("ls_eend_test"), MLComputeUnits::cpuOnly);
    LSEENDModel snake(bundle("SnakeCase"), MLComputeUnits::cpuOnly);
    EXPECT_EQ(camel.metadata(), snake.metadata());
    const auto& m = camel.metadata();
    EXPECT_EQ(m.chunkSize, 4);
    EXPECT_EQ(m.melFrames(), 9);
    EXPECT_EQ(m.headDim(), 4);
    EXPECT_EQ(m.nFFT(), 256);
    EXPECT_EQ(LSEENDMetadata::fromJSON(m.toJSON()), m);
    for (auto [win, fft] : {std::pair{1, 1}, {400, 512}, {512, 512}}) {
        LSEENDMetadata x = m;
        x.winLength = win;
        EXPECT_EQ(x.nFFT(), fft);
    }
    EXPECT_THROW(LSEENDModel(bundle("MissingKey"), MLComputeUnits::cpuOnly), std::runtime_error);
    try {
        LSEENDModel(bundle("NoConfig"), MLComputeUnits::cpuOnly);
        FAIL();
    } catch (const LSEENDError& e) {
        EXPECT_EQ(e.errorCase(), LSEENDError::Case::initializationFailed);
        EXPECT_STREQ(e.what(), "No `config` found in model metadata");
    }
    // Sizes that cannot describe a model are refused at load.
    std::string zeroHeads = m.toJSON();
    zeroHeads.replace(zeroHeads.find("\"nHeads\":2"), 10, "\"nHeads\":0");
    EXPECT_THROW(LSEENDMetadata::fromJSON(zeroHeads), LSEENDError);
}

TEST(LSEENDModel, AStateOfOtherSizesIsNotCopiedIntoAnother) {
    LSEENDModel model(bundle("ls_eend_test"), MLComputeUnits::cpuOnly);
    LSEENDState full(model.metadata());
    auto one = [] { return platform::coreml::MLMultiArray::make({1}, platform::coreml::MLMultiArrayDataType::float32); };
    const LSEENDState tiny(one(), one(), one(), one(), one(), one());
    try {
        tiny.copy(full);
        FAIL() << "copied";
    } catch (const LSEENDError& e) {
        EXPECT_EQ(e.errorCase(), LSEENDError::Case::invalidInputSize) << e.what();
    }
}

TEST(LSEENDModel, StateAdvancesByOneChunkThroughSwappedBuffers) {
    LSEENDModel model(bundle("ls_eend_test"), MLComputeUnits::cpuOnly);
    LSEENDInput input(model.metadata());
    const std::vector<float> mel(9 * 8, 0.5f);
    for (int chunk = 0; chunk < 3; ++chunk) {
        SCOPED_TRACE(chunk);
        const std::vector<float> mask = chunk == 0 ? std::vector<float>{0, 0, 0, 1} : std::vector<float>{1, 1, 1, 1};
        input.loadInputs(mel, mask);
        EXPECT_EQ(input.warmupFrames(), chunk == 0 ? 3 : 0);
        // The model never writes the arrays it reads.
        for (const auto& [name, backing] : input.predictionOptions().outputBackings)
            for (const char* in : {"enc_kv", "enc_scale", "enc_conv_cache", "cnn_window", "dec_kv", "dec_scale"})
                EXPECT_NE(backing, input.featureValue(in)->multiArrayValue()) << name;
        const auto probs = model.predict(input);
        ASSERT_EQ(probs.size(), chunk == 0 ? 2u : 8u);
        EXPECT_FLOAT_EQ(probs[0], 0.5f);
        EXPECT_FLOAT_EQ(probs[1], 0.1f * static_cast<float>(chunk));  // the scale before this chunk
        EXPECT_FLOAT_EQ(static_cast<float>(input.state().encRetScale->value(0)), static_cast<float>(chunk + 1));
        EXPECT_FLOAT_EQ(static_cast<float>(input.state().decRetKv->value(95)), static_cast<float>(chunk + 1));
    }
    // A saved state restores the stream position; reset zeroes it.
    const auto saved = input.state().copy();
    input.loadInputs(mel, std::vector<float>(4, 1.0f));
    model.predict(input);
    EXPECT_FLOAT_EQ(static_cast<float>(input.state().encRetScale->value(0)), 4.0f);
    input.setState(saved.copy());
    input.loadInputs(mel, std::vector<float>(4, 1.0f));
    EXPECT_FLOAT_EQ(model.predict(input)[1], 0.3f);
    input.resetState();
    EXPECT_EQ(input.state().encRetScale->value(0), 0.0);

    EXPECT_THROW(input.loadInputs(mel, std::vector<float>(3, 1.0f)), LSEENDError);
    try {
        input.loadInputs(std::vector<float>(5, 0.0f), std::vector<float>(4, 1.0f));
        FAIL();
    } catch (const LSEENDError& e) {
        EXPECT_EQ(e.errorCase(), LSEENDError::Case::invalidInputSize);
        EXPECT_STREQ(e.what(), "Input size mismatch: new=5 expected=72");
    }
    input.loadInputs(mel, std::vector<float>(4, 1.0f), 4);
    EXPECT_TRUE(model.predict(input).empty());
}
