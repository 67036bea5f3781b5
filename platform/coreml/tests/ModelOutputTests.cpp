#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "coreml/Float16.hpp"
#include "coreml/MLDictionaryFeatureProvider.hpp"
#include "coreml/ModelOutput.hpp"

using namespace platform::coreml;

namespace {

// A [rows, cols] array filled with row * 10 + col, in the given element type.
MLMultiArrayPtr gridArray(std::int64_t rows, std::int64_t cols, MLMultiArrayDataType type) {
    auto a = MLMultiArray::make({rows, cols}, type);
    for (std::int64_t r = 0; r < rows; ++r)
        for (std::int64_t c = 0; c < cols; ++c) a->setValue(r * cols + c, static_cast<double>(r * 10 + c));
    return a;
}

std::string refusalText(const std::function<void()>& body) {
    try {
        body();
    } catch (const ModelOutputError& e) {
        return e.what();
    }
    return "(no refusal)";
}

}  // namespace

TEST(ModelOutputShape, RulesRefuseWrongRankZeroDimsAndWrongSizes) {
    struct ModelOutputShapeRow {
        Shape shape;
        std::vector<DimRule> rules;
        bool accepted;
    };
    const ModelOutputShapeRow rows[] = {
        {{1, 5, 4}, {1, anyDim, 4}, true},
        {{0, 5, 4}, {1, anyDim, 4}, false},         // zero batch
        {{1, 0, 4}, {1, anyDim, 4}, false},         // zero time where it is read
        {{1, 0, 4}, {1, anyOrEmpty, 4}, true},      // a dimension the caller tolerates empty
        {{1, 5, 4, 1}, {1, anyDim, 4}, false},      // one dimension more
        {{5, 4}, {1, anyDim, 4}, false},            // one less
        {{2, 5, 4}, {1, anyDim, 4}, false},         // an extra row
        {{1, 5, 3}, {1, anyDim, atLeast(4)}, false},
        {{1, 5, 9}, {1, between(2, 8), atLeast(4)}, true},
        {{1, 9, 9}, {1, between(2, 8), atLeast(4)}, false},
    };
    for (const auto& row : rows) {
        ModelOutput out(MLMultiArray::make(row.shape, MLMultiArrayDataType::float32), "Encoder", "logits");
        auto check = [&] { out.require(std::span<const DimRule>(row.rules)); };
        if (row.accepted) EXPECT_NO_THROW(check()) << shapeText(row.shape);
        else EXPECT_THROW(check(), ModelOutputError) << shapeText(row.shape);
    }
}

TEST(ModelOutputShape, RefusalNamesModelOutputShapeGotAndNeeded) {
    ModelOutput out(MLMultiArray::make({1, 0, 4}, MLMultiArrayDataType::float16), "CTC encoder", "ctc_logits");
    try {
        out.values<float>({1, anyDim, 4});
        FAIL() << "a zero time dimension was read";
    } catch (const ModelOutputError& e) {
        EXPECT_EQ(e.model(), "CTC encoder");
        EXPECT_EQ(e.output(), "ctc_logits");
        EXPECT_EQ(std::string(e.what()),
                  "CTC encoder: output \"ctc_logits\" has [1, 0, 4] float16, needed shape [1, >=1, 4]");
    }
    MLDictionaryFeatureProvider empty;
    EXPECT_EQ(refusalText([&] { ModelOutput(empty, "Joint", "logits"); }), "Joint: output \"logits\" is missing");
}

TEST(ModelOutputTypes, FloatWidthsConvertAndIntegersOnlyWhereAsked) {
    for (auto type : {MLMultiArrayDataType::float16, MLMultiArrayDataType::float32, MLMultiArrayDataType::float64}) {
        ModelOutput out(gridArray(2, 3, type), "M", "y");
        auto v = out.values<float>({2, 3});
        EXPECT_EQ(v(1, 2), 12.0f) << dataTypeName(type);
        EXPECT_EQ(out.values<double>()(1, 1), 11.0) << dataTypeName(type);
        EXPECT_EQ(out.floats(6), (std::vector<float>{0, 1, 2, 10, 11, 12})) << dataTypeName(type);
        // Float elements are never read as integers: an id must go through checkedIndex.
        EXPECT_THROW(out.values<std::int32_t>(), ModelOutputError) << dataTypeName(type);
    }
    ModelOutput ids(gridArray(2, 3, MLMultiArrayDataType::int32), "M", "ids");
    EXPECT_EQ(ids.values<std::int32_t>()(1, 0), 10);
    EXPECT_EQ(ids.integers(6), (std::vector<std::int64_t>{0, 1, 2, 10, 11, 12}));
    EXPECT_NE(refusalText([&] { ids.values<float>(); }).find("has [2, 3] int32, needed a float element type"),
              std::string::npos);
    EXPECT_THROW(ids.floats(), ModelOutputError);
}

TEST(ModelOutputLayout, StridedViewsReadTheRightElementsAndStayInside) {
    // [2, 3] over rows padded to 8, and a transposed view: both must read the logical elements.
    std::vector<float> padded(16, -1.0f);
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c) padded[r * 8 + c] = static_cast<float>(r * 10 + c);
    auto paddedArray = std::make_shared<MLMultiArray>(padded.data(), Shape{2, 3}, MLMultiArrayDataType::float32,
                                                      Shape{8, 1});
    std::vector<float> columnMajor{0, 10, 1, 11, 2, 12};
    auto transposed = std::make_shared<MLMultiArray>(columnMajor.data(), Shape{2, 3}, MLMultiArrayDataType::float32,
                                                     Shape{1, 2});
    for (const auto& array : {paddedArray, transposed}) {
        ModelOutput out(array, "M", "y");
        auto v = out.values<float>({2, 3});
        EXPECT_FALSE(v.isDense());
        EXPECT_EQ(v(1, 2), 12.0f);
        EXPECT_EQ(v.flat(4), 11.0f);
        EXPECT_EQ(v.dense(), (std::vector<float>{0, 1, 2, 10, 11, 12}));
        EXPECT_EQ(v.range(2, 2), (std::vector<float>{2, 10}));
        EXPECT_THROW(v.contiguous(), ModelOutputError);
        // Reads outside the shape are refused, not served from the padding or past the buffer.
        EXPECT_THROW(v(0, 3), ModelOutputError);
        EXPECT_THROW(v(2, 0), ModelOutputError);
        EXPECT_THROW(v(-1, 0), ModelOutputError);
        EXPECT_THROW(v(0), ModelOutputError);
        EXPECT_THROW(v.flat(6), ModelOutputError);
        EXPECT_THROW(v.range(5, 2), ModelOutputError);
        EXPECT_THROW(out.floats(7), ModelOutputError);
    }
    ModelOutput dense(gridArray(2, 3, MLMultiArrayDataType::float32), "M", "y");
    auto span = dense.values<float>().contiguous();
    ASSERT_EQ(span.size(), 6u);
    EXPECT_EQ(span[5], 12.0f);
}

TEST(ModelOutputValues, NonFiniteValuesAreRefusedWhenFiniteIsRequired) {
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity()};
    for (auto type : {MLMultiArrayDataType::float16, MLMultiArrayDataType::float32, MLMultiArrayDataType::float64}) {
        for (float value : bad) {
            auto a = gridArray(2, 3, type);
            a->setValue(4, value);
            ModelOutput out(a, "Wordloom", "logits");
            EXPECT_NO_THROW(out.values<float>());
            auto text = refusalText([&] { out.values<float>({2, 3}, Finite::required); });
            EXPECT_NE(text.find("Wordloom: output \"logits\" holds a value that is not finite"), std::string::npos)
                << text;
            EXPECT_NE(text.find("element 4"), std::string::npos) << text;
            EXPECT_THROW(out.floats(1, Finite::required), ModelOutputError);
        }
    }
    // Large finite float64 values that become infinite as float are refused too.
    auto big = gridArray(1, 2, MLMultiArrayDataType::float64);
    big->setValue(1, 1e300);
    EXPECT_THROW(ModelOutput(big, "M", "y").values<float>(Finite::required), ModelOutputError);
    EXPECT_NO_THROW(ModelOutput(big, "M", "y").values<double>(Finite::required));
}

TEST(ModelOutputValues, CheckedIndexAndCountRefuseWhatCannotIndexOrCount) {
    struct ModelOutputIndexRow {
        double value;
        std::int64_t bound;
        bool index;  // index: [0, bound); count: [0, bound]
        bool accepted;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const ModelOutputIndexRow rows[] = {
        {0, 5, true, true},       {4, 5, true, true},     {5, 5, true, false},   {-1, 5, true, false},
        {nan, 5, true, false},    {inf, 5, true, false},  {2.5, 5, true, false}, {1e30, 5, true, false},
        {5, 5, false, true},      {0, 5, false, true},    {6, 5, false, false},  {-inf, 5, false, false},
        {nan, 5, false, false},   {0, 0, true, false},    {0, 0, false, true},
    };
    ModelOutput out(gridArray(1, 1, MLMultiArrayDataType::float32), "Duration", "durations");
    for (const auto& row : rows) {
        auto call = [&] {
            return row.index ? out.checkedIndex(row.value, row.bound, "duration")
                             : out.checkedCount(row.value, row.bound, "duration");
        };
        auto free = [&] {
            return row.index ? checkedIndex(row.value, row.bound, "token id")
                             : checkedCount(row.value, row.bound, "token id");
        };
        if (row.accepted) {
            EXPECT_EQ(call(), static_cast<std::int64_t>(row.value));
            EXPECT_EQ(free(), static_cast<std::int64_t>(row.value));
        } else {
            EXPECT_THROW(call(), ModelOutputError) << row.value << " " << row.bound;
            EXPECT_THROW(free(), ModelOutputError) << row.value << " " << row.bound;
        }
    }
    EXPECT_EQ(refusalText([&] { out.checkedCount(nan, 10, "frame count"); }),
              "Duration: frame count from output \"durations\": NaN is not finite");
    EXPECT_EQ(refusalText([] { checkedIndex(7, 3, "speaker slot"); }), "speaker slot: 7.000000 is outside [0, 3)");
}

TEST(ModelOutputMetadata, OutputDimensionMustMatchTheField) {
    MLModelDescription description;
    MLFeatureDescription feature;
    feature.name = "embedding";
    feature.type = MLFeatureType::multiArray;
    feature.multiArrayConstraint = MLMultiArrayConstraint{{1, 192}, MLMultiArrayDataType::float32};
    description.outputDescriptionsByName["embedding"] = feature;
    feature.name = "frames";
    feature.multiArrayConstraint = MLMultiArrayConstraint{{1, -1}, MLMultiArrayDataType::float32};
    description.outputDescriptionsByName["frames"] = feature;

    EXPECT_NO_THROW(requireOutputDimension(description, "Embedder", "embedding", 1, 192, "output_dim"));
    EXPECT_EQ(refusalText([&] { requireOutputDimension(description, "Embedder", "embedding", 1, 256, "output_dim"); }),
              "Embedder: metadata \"output_dim\" is 256 but output \"embedding\" has shape [1, 192]");
    EXPECT_THROW(requireOutputDimension(description, "Embedder", "embedding", 2, 1, "output_dim"), ModelOutputError);
    EXPECT_NO_THROW(requireOutputDimension(description, "Embedder", "frames", 1, 10, "frames"));
    EXPECT_THROW(requireOutputDimension(description, "Embedder", "other", 0, 1, "x"), ModelOutputError);

    EXPECT_NO_THROW(requireFloatingOutput(description, "Embedder", "frames"));
    feature.multiArrayConstraint->dataType = MLMultiArrayDataType::int32;
    description.outputDescriptionsByName["frames"] = feature;
    EXPECT_EQ(refusalText([&] { requireFloatingOutput(description, "Embedder", "frames"); }),
              "Embedder: output \"frames\" is int32, not floating point");
    EXPECT_THROW(requireFloatingOutput(description, "Embedder", "other"), ModelOutputError);
}

TEST(ModelOutputValues, NumbersReadLengthsOfAnyElementType) {
    for (auto type : allMLMultiArrayDataTypes) {
        auto a = gridArray(1, 2, type);
        ModelOutput out(a, "Mel", "mel_length");
        EXPECT_EQ(out.checkedCount(out.numbers({1, 2})(0, 1), 10, "mel length"), 1) << dataTypeName(type);
        EXPECT_THROW(out.numbers({1}), ModelOutputError) << dataTypeName(type);
    }
}

TEST(ModelOutputTypes, HalfBitsReadInPlaceFromFloat16Only) {
    auto halves = MLMultiArray::make({2, 2}, MLMultiArrayDataType::float16);
    const std::uint16_t bits[] = {0x3C00, 0x8001, 0x7BFF, 0x0000};  // 1, the smallest negative subnormal, the largest
    for (int i = 0; i < 4; ++i) halves->mutableData<std::uint16_t>()[i] = bits[i];
    const ModelOutput out(halves, "LM", "kv");
    const auto v = out.values<std::uint16_t>({2, 2}, Finite::required);
    ASSERT_TRUE(v.isDense());
    const auto span = v.contiguous();
    EXPECT_EQ(span.data(), static_cast<const std::uint16_t*>(std::as_const(*halves).dataPointer()));  // no copy
    EXPECT_EQ(std::vector<std::uint16_t>(span.begin(), span.end()), std::vector<std::uint16_t>(bits, bits + 4));
    for (auto type : {MLMultiArrayDataType::float32, MLMultiArrayDataType::float64, MLMultiArrayDataType::int32})
        EXPECT_THROW((void)ModelOutput(MLMultiArray::make({2}, type), "LM", "kv").values<std::uint16_t>(),
                     ModelOutputError);
    for (std::uint16_t bad : {std::uint16_t{0x7C00}, std::uint16_t{0xFE00}}) {  // infinity, no number
        halves->mutableData<std::uint16_t>()[3] = bad;
        EXPECT_NO_THROW((void)out.values<std::uint16_t>());
        EXPECT_THROW((void)out.values<std::uint16_t>(Finite::required), ModelOutputError);
    }
}
