#include <gtest/gtest.h>

#include "../../LogCapture.hpp"
#include "ChatterboxTestSupport.hpp"
#include "coreml/MLDictionaryFeatureProvider.hpp"
#include "coreml/MLModel.hpp"
#include "coreml/MLMultiArray.hpp"
#include "coreml/ModelOutput.hpp"
#include "foundation/TaskCancellation.hpp"
#include "models/ModelHub.hpp"
#include "testsupport/ProcessDriver.hpp"
#include "tts/chatterbox/ChatterboxMLSupport.hpp"

namespace vocalith {
namespace {

using namespace cbtest;
namespace fs = std::filesystem;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

// A view over test memory, as a runtime output would hand it out.
template <typename T>
platform::coreml::MLMultiArrayPtr viewOf(std::vector<T>& data, platform::coreml::Shape shape, MLMultiArrayDataType type,
                                         platform::coreml::Shape strides) {
    return std::make_shared<MLMultiArray>(data.data(), std::move(shape), type, std::move(strides));
}

TEST(ChatterboxFloatBufferTest, CopiesElementsOfAnyStrides) {
    // [2, 1, 8194] float16, both batch rows.
    std::vector<std::uint16_t> halves(2 * 8194);
    for (std::size_t i = 0; i < halves.size(); ++i) halves[i] = platform::coreml::floatToHalf(float(i % 1000));
    const auto logits = viewOf(halves, {2, 1, 8194}, MLMultiArrayDataType::float16, {8194, 8194, 1});
    const auto l = ChatterboxMLSupport::floatBuffer(logits, "prefill", "logits", {2, 1, 8194});
    ASSERT_EQ(l.size(), 16388u);
    EXPECT_EQ(l[8194], float(8194 % 1000));
    EXPECT_EQ(l[16387], float(16387 % 1000));

    // [3, 5] with rows 8 apart: the gaps are skipped.
    std::vector<float> padded(24);
    for (std::size_t i = 0; i < padded.size(); ++i) padded[i] = float(i);
    EXPECT_EQ(ChatterboxMLSupport::floatBuffer(viewOf(padded, {3, 5}, MLMultiArrayDataType::float32, {8, 1}), "m", "o"),
              (std::vector<float>{0, 1, 2, 3, 4, 8, 9, 10, 11, 12, 16, 17, 18, 19, 20}));

    // Three outer dimensions, the last one fastest; an inner stride of 2.
    std::vector<float> cube(2 * 2 * 4);
    for (std::size_t i = 0; i < cube.size(); ++i) cube[i] = float(i);
    EXPECT_EQ(ChatterboxMLSupport::floatBuffer(viewOf(cube, {2, 2, 2}, MLMultiArrayDataType::float32, {2, 8, 1}), "m", "o"),
              (std::vector<float>{0, 1, 8, 9, 2, 3, 10, 11}));
    EXPECT_EQ(ChatterboxMLSupport::floatBuffer(viewOf(cube, {2, 4}, MLMultiArrayDataType::float32, {8, 2}), "m", "o"),
              (std::vector<float>{0, 2, 4, 6, 8, 10, 12, 14}));
    // float64 is another export of the same values.
    std::vector<double> doubles{0.5, -2.0};
    EXPECT_EQ(ChatterboxMLSupport::floatBuffer(viewOf(doubles, {2}, MLMultiArrayDataType::float64, {1}), "m", "o"),
              (std::vector<float>{0.5f, -2.0f}));
}

TEST(ChatterboxFloatBufferTest, RefusesIntegersOtherShapesAndValuesThatAreNotFinite) {
    std::vector<float> nan{1.0f, std::nanf("")};
    struct ChatterboxBufferRefusal {
        platform::coreml::MLMultiArrayPtr array;
        const char* message;
    };
    const ChatterboxBufferRefusal rows[] = {
        {MLMultiArray::make({1, 2}, MLMultiArrayDataType::int32), "has [1, 2] int32, needed a float element type"},
        {MLMultiArray::make({2, 2}, MLMultiArrayDataType::float32), "has [2, 2] float32, needed shape [1, 2]"},
        {MLMultiArray::make({0, 2}, MLMultiArrayDataType::float32), "has [0, 2] float32, needed shape [1, 2]"},
        {viewOf(nan, {1, 2}, MLMultiArrayDataType::float32, {2, 1}), "holds a value that is not finite"},
    };
    for (const auto& row : rows) {
        try {
            ChatterboxMLSupport::floatBuffer(row.array, "vocoder", "audio", {1, 2});
            ADD_FAILURE() << row.message;
        } catch (const ChatterboxError& e) {
            EXPECT_EQ(e.errorCase(), ChatterboxError::Case::processingFailed);
            EXPECT_NE(std::string(e.what()).find(row.message), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("\"audio\""), std::string::npos) << e.what();
        }
    }
}

class ChatterboxSeedStateTest : public ::testing::Test {
protected:
    static platform::coreml::MLMultiArrayPtr cache(int count, float base) {
        auto a = MLMultiArray::make({count}, MLMultiArrayDataType::float32);
        for (int i = 0; i < count; ++i) a->mutableData<float>()[i] = base + float(i);
        return a;
    }
    std::vector<float> dump(platform::coreml::MLState& state) const {
        auto x = MLMultiArray::make({1}, MLMultiArrayDataType::float32);
        const platform::coreml::MLDictionaryFeatureProvider in(std::map<std::string, platform::coreml::MLMultiArrayPtr>{{"x", x}});
        return model->prediction(in, state)->multiArrayValue("dump")->floatValues();
    }
    std::shared_ptr<platform::coreml::MLModel> model = platform::coreml::MLModel::load(
        fs::path(TAVRO_TEST_MODELS_DIR) / "chatterbox" / "seedstate" / "Decode.mlmodelc");
};

TEST_F(ChatterboxSeedStateTest, WritesEachLayerIntoItsStateTensors) {
    std::vector<float> expected;
    for (int i = 0; i < 16; ++i) expected.push_back(float(i));
    for (int i = 0; i < 16; ++i) expected.push_back(100.0f + float(i));

    // Dense float32, dense float16 (copied as stored) and float16 rows with gaps between them.
    const auto halves = [](float base) {
        auto a = MLMultiArray::make({2, 8}, MLMultiArrayDataType::float16);
        for (int i = 0; i < 16; ++i) a->mutableData<std::uint16_t>()[i] = platform::coreml::floatToHalf(base + float(i));
        return a;
    };
    std::vector<std::uint16_t> paddedK(32), paddedV(32);
    for (int i = 0; i < 16; ++i) {
        paddedK[static_cast<std::size_t>((i / 8) * 16 + i % 8)] = platform::coreml::floatToHalf(float(i));
        paddedV[static_cast<std::size_t>((i / 8) * 16 + i % 8)] = platform::coreml::floatToHalf(100.0f + float(i));
    }
    const auto gapsK = viewOf(paddedK, {2, 8}, MLMultiArrayDataType::float16, {16, 1});
    const auto gapsV = viewOf(paddedV, {2, 8}, MLMultiArrayDataType::float16, {16, 1});
    const auto k32 = cache(16, 0), v32 = cache(16, 100), k16 = halves(0), v16 = halves(100);
    const std::pair<platform::coreml::MLMultiArrayPtr, platform::coreml::MLMultiArrayPtr> sources[] = {
        {k32, v32}, {k16, v16}, {gapsK, gapsV}};
    for (const auto& [k, v] : sources) {
        const auto state = model->makeState();
        ChatterboxMLSupport::seedState(*state, k, v, 2, 8);
        EXPECT_EQ(dump(*state), expected) << platform::coreml::shapeText(k->strides());
    }
}

TEST_F(ChatterboxSeedStateTest, RefusesSizesItCannotAddress) {
    const auto state = model->makeState();
    // Caches of another size than layerCount x layerElements: shorter, or longer and so laid out
    // otherwise.
    expectProcessingFailed([&] { ChatterboxMLSupport::seedState(*state, cache(15, 0), cache(16, 0), 2, 8); },
                           "key/value cache holds 15 and 16 values, 16 needed");
    expectProcessingFailed([&] { ChatterboxMLSupport::seedState(*state, cache(16, 0), cache(17, 0), 2, 8); },
                           "key/value cache holds 16 and 17 values, 16 needed");
    // State tensors of 8 elements given layers of 4 or 9.
    expectProcessingFailed([&] { ChatterboxMLSupport::seedState(*state, cache(8, 0), cache(8, 0), 2, 4); },
                           "state tensor 'kv_k_0' is not 4 dense float16 values");
    expectProcessingFailed([&] { ChatterboxMLSupport::seedState(*state, cache(18, 0), cache(18, 0), 2, 9); },
                           "state tensor 'kv_k_0' is not 9 dense float16 values");
    // A layer the model has no tensor for.
    expectProcessingFailed([&] { ChatterboxMLSupport::seedState(*state, cache(24, 0), cache(24, 0), 3, 8); },
                           "decode state has no tensor 'kv_k_2'");
}

class ChatterboxAuxRecoveryTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const auto& f : files) writeBytes(repo / f, "old");
    }
    void TearDown() override { ModelHub::setOfflineMode(false); }
    bool allPresent() const {
        for (const auto& f : files)
            if (!fs::exists(repo / f)) return false;
        return true;
    }

    tavro::testsupport::TempDir dir;
    fs::path repo = fs::path(dir.path()) / "repo";
    std::vector<std::string> files{"tables/a.safetensors", "tokenizer/t.json", "missing/never.txt"};
    AppLogger logger{"ChatterboxModels"};
    test::LogCapture log;
};

TEST_F(ChatterboxAuxRecoveryTest, DeletesRefetchesAndLoadsOnce) {
    writeBytes(repo / "other.bin", "keep");
    fs::remove(repo / "missing/never.txt");
    int loads = 0;
    int refetches = 0;
    const int value = ChatterboxMLSupport::loadAuxWithRecovery<int>(
        repo, files, logger,
        [&] {
            ++refetches;
            EXPECT_FALSE(fs::exists(repo / "tables/a.safetensors"));
            EXPECT_FALSE(fs::exists(repo / "tokenizer/t.json"));
        },
        [&] {
            if (++loads == 1) throw ChatterboxError::malformedAsset("bad tokenizer");
            return 42;
        });
    EXPECT_EQ(value, 42);
    EXPECT_EQ(loads, 2);
    EXPECT_EQ(refetches, 1);
    EXPECT_TRUE(fs::exists(repo / "other.bin"));
    EXPECT_EQ(log.count("Aux assets failed to load ("), 1);
    EXPECT_TRUE(log.contains("bad tokenizer"));
}

TEST_F(ChatterboxAuxRecoveryTest, SecondFailureAndRefetchFailureReachTheCaller) {
    expectMalformed(
        [&] {
            ChatterboxMLSupport::loadAuxWithRecovery<int>(
                repo, files, logger, [] {}, []() -> int { throw ChatterboxError::malformedAsset("still bad"); });
        },
        "still bad");
    EXPECT_THROW(ChatterboxMLSupport::loadAuxWithRecovery<int>(
                     repo, files, logger, [] { throw std::runtime_error("hub down"); },
                     []() -> int { throw ChatterboxError::malformedAsset("bad"); }),
                 std::runtime_error);
}

TEST_F(ChatterboxAuxRecoveryTest, OfflineOrCancelledLoadsDeleteNothing) {
    int refetches = 0;
    ModelHub::setOfflineMode(true);
    expectMalformed(
        [&] {
            ChatterboxMLSupport::loadAuxWithRecovery<int>(
                repo, files, logger, [&] { ++refetches; },
                []() -> int { throw ChatterboxError::malformedAsset("bad voice"); });
        },
        "bad voice");
    EXPECT_TRUE(log.contains("Offline mode: aux assets failed to load and re-fetch blocked. "
                             "Chatterbox asset is malformed: bad voice"));
    ModelHub::setOfflineMode(false);
    log.clear();
    EXPECT_THROW(ChatterboxMLSupport::loadAuxWithRecovery<int>(
                     repo, files, logger, [&] { ++refetches; },
                     []() -> int { throw platform::foundation::CancellationError(); }),
                 platform::foundation::CancellationError);
    EXPECT_EQ(refetches, 0);
    EXPECT_TRUE(allPresent());
    EXPECT_TRUE(log.lines().empty());
}

}  // namespace
}  // namespace vocalith
