#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "RefusalText.hpp"
#include "coreml/CheckedValues.hpp"

using namespace platform::coreml;
using platform::coreml::testing::refusalText;

namespace {

MLMultiArrayPtr checkedArray(const std::vector<double>& values, MLMultiArrayDataType type, Shape shape = {}) {
    if (shape.empty()) shape = {static_cast<std::int64_t>(values.size())};
    auto a = MLMultiArray::make(shape, type);
    for (std::size_t i = 0; i < values.size(); ++i) a->setValue(static_cast<std::int64_t>(i), values[i]);
    return a;
}

}  // namespace

TEST(CheckedValues, ReturnedIntegersOutsideTheirBoundsAreRefusedWhateverTheElementType) {
    for (const auto type : {MLMultiArrayDataType::int32, MLMultiArrayDataType::float32, MLMultiArrayDataType::float16,
                            MLMultiArrayDataType::float64}) {
        SCOPED_TRACE(std::string(dataTypeName(type)));
        const ModelOutput ok(checkedArray({0, 3, 70}, type), "encoder", "len");
        const IntegerValues v(ok, 0, 70, "cache frames");
        EXPECT_EQ(v.count(), 3);
        EXPECT_EQ(v.flat(2), 70);
        EXPECT_EQ(v(1), 3);
        EXPECT_EQ(integerWithin(ok, 0, 70, "cache frames"), 0);
        for (const double bad : {71.0, -1.0, -3.0}) {
            const ModelOutput out(checkedArray({0, bad}, type), "encoder", "len");
            EXPECT_NE(refusalText([&] { IntegerValues(out, 0, 70, "cache frames"); })
                          .find("encoder: cache frames from output \"len\" at element 1: "),
                      std::string::npos);
        }
    }
    const ModelOutput huge(checkedArray({2147483647.0}, MLMultiArrayDataType::int32), "encoder", "len");
    EXPECT_EQ(refusalText([&] { (void)integerWithin(huge, 0, 70, "cache frames"); }),
              "encoder: cache frames from output \"len\" at element 0: 2147483647 is outside [0, 70]");
    const ModelOutput half(checkedArray({2.5}, MLMultiArrayDataType::float32), "joint", "token_id");
    EXPECT_EQ(refusalText([&] { (void)integerWithin(half, 0, 9, "token id"); }),
              "joint: token id from output \"token_id\" at element 0: 2.5 is not a whole number");
    const ModelOutput nan(checkedArray({std::nan("")}, MLMultiArrayDataType::float32), "joint", "token_id");
    EXPECT_NE(refusalText([&] { (void)integerWithin(nan, 0, 9, "token id"); }).find("NaN is not finite"), std::string::npos);
    const ModelOutput empty(MLMultiArray::make({0}, MLMultiArrayDataType::int32), "encoder", "len");
    EXPECT_NE(refusalText([&] { (void)integerWithin(empty, 0, 9, "cache frames"); }), "(no refusal)");
}

TEST(CheckedValues, ProbabilitiesAndAudioOutsideTheirPhysicalRangeAreRefused) {
    const ModelOutput probs(checkedArray({0, 0.5, 1}, MLMultiArrayDataType::float32), "diarizer", "speaker_preds");
    EXPECT_EQ(floatsWithin(probs, 0, 1, "speaker probability").count(), 3);
    for (const double bad : {60000.0, -0.25, std::nan(""), std::numeric_limits<double>::infinity()}) {
        const ModelOutput out(checkedArray({0.5, 0.5, bad}, MLMultiArrayDataType::float32), "diarizer", "speaker_preds");
        EXPECT_NE(refusalText([&] { floatsWithin(out, 0, 1, "speaker probability"); })
                      .find("diarizer: speaker probability from output \"speaker_preds\" at element 2: "),
                  std::string::npos);
    }
    const ModelOutput loud(checkedArray({0.1, -0.9, 3e38}, MLMultiArrayDataType::float32), "vocoder", "audio");
    EXPECT_EQ(refusalText([&] { audioWithin(loud); }),
              "vocoder: audio sample from output \"audio\" at element 2: 3e+38 is outside [-32, 32]");
    // A little overshoot past full scale is sound.
    const ModelOutput hot(checkedArray({1.4, -1.2}, MLMultiArrayDataType::float16), "vocoder", "audio");
    EXPECT_EQ(audioWithin(hot).count(), 2);
    const std::vector<float> assembled{0.f, 0.5f, -40.f};
    EXPECT_NE(refusalText([&] { requireAudio(assembled, "Kokoro", "audio"); }).find("-40 is outside"), std::string::npos);
}

TEST(CheckedValues, EmbeddingsWithoutADirectionAreRefused) {
    const float denormal = std::numeric_limits<float>::denorm_min();
    const std::vector<std::vector<double>> degenerate{
        {0, 0, 0, 0}, {-0.0, -0.0, -0.0, -0.0}, {denormal, -denormal, denormal, 0}, {1e-30, 0, 0, 0}};
    for (const auto& row : degenerate) {
        std::vector<double> two{0.6, 0.8, 0, 0};
        two.insert(two.end(), row.begin(), row.end());
        const ModelOutput out(checkedArray(two, MLMultiArrayDataType::float32, {2, 4}), "embedding", "embs");
        EXPECT_NE(refusalText([&] { requireDirections(out); }).find("row 1 has no direction (norm "), std::string::npos);
    }
    // A scale whose squared norm no float holds, from one value to all of them: float norms and
    // dot products of such rows overflow.
    for (const std::vector<double>& row : std::vector<std::vector<double>>{{2e19, 0, 0}, {1.2e19, 1.2e19, 1.2e19}, {3e38, 0, 0}}) {
        std::vector<double> two{0.6, 0.8, 0};
        two.insert(two.end(), row.begin(), row.end());
        const ModelOutput out(checkedArray(two, MLMultiArrayDataType::float32, {2, 3}), "embedding", "embs");
        EXPECT_NE(refusalText([&] { requireDirections(out); }).find("too large to compare in single precision"),
                  std::string::npos);
    }
    const ModelOutput fine(checkedArray({0.6, 0.8, 1e-3, 0, 1e18, 1e-3}, MLMultiArrayDataType::float32, {2, 3}), "embedding", "embs");
    EXPECT_NO_THROW(requireDirections(fine));
}

TEST(CheckedValues, AnOutputMissingFromTheDeclarationIsRefusedByName) {
    MLModelDescription description;
    description.outputDescriptionsByName["encoded"] = MLFeatureDescription{};
    EXPECT_NO_THROW(requireOutputs(description, "Nemotron encoder", {"encoded"}));
    EXPECT_EQ(refusalText([&] { requireOutputs(description, "Nemotron encoder", {"encoded", "cache_len_out"}); }),
              "Nemotron encoder: output \"cache_len_out\" is missing");
    // Names made at run time (one per layer) are checked the same way.
    const std::vector<std::string> layers{"encoded", "k_cache_1_out"};
    EXPECT_EQ(refusalText([&] { requireOutputs(description, "Cohere decoder", layers); }),
              "Cohere decoder: output \"k_cache_1_out\" is missing");
    // An output exports name one of two ways: either serves, neither is refused naming both.
    EXPECT_NO_THROW(requireOutputOneOf(description, "Sortformer", {"encoded_out", "encoded"}));
    EXPECT_EQ(refusalText([&] { requireOutputOneOf(description, "Sortformer", {"preds_out", "preds"}); }),
              "Sortformer: output \"preds_out\" or \"preds\" is missing");
}
