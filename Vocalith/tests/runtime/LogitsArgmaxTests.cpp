#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <vector>

#include "coreml/Float16.hpp"
#include "coreml/MLMultiArray.hpp"
#include "coreml/ModelOutput.hpp"
#include "runtime/LogitsArgmax.hpp"

using namespace platform::coreml;
using vocalith::LogitsArgmax;

namespace {
// Frames of a [1, frames, vocab] array, in storage with a row stride of `row` elements.
const std::vector<std::vector<float>> kFrames{{0.1f, 0.9f, 0.9f, -1.0f}, {3.0f, 2.0f, 1.0f, 0.0f}, {-5.0f, -4.0f, -3.0f, -2.0f}};
}  // namespace

TEST(LogitsArgmax, FirstLargestIndexPerFrameForEachElementType) {
    const std::vector<int> expected{1, 0, 3};
    for (auto type : {MLMultiArrayDataType::float32, MLMultiArrayDataType::float16, MLMultiArrayDataType::float64}) {
        SCOPED_TRACE(std::string(dataTypeName(type)));
        auto a = MLMultiArray::make({1, 3, 4}, type);
        for (std::int64_t f = 0; f < 3; ++f)
            for (std::int64_t v = 0; v < 4; ++v) a->setValue(f * 4 + v, kFrames[std::size_t(f)][std::size_t(v)]);
        EXPECT_EQ(LogitsArgmax::argmaxPerFrame(*a, 3), expected);
        EXPECT_EQ(LogitsArgmax::argmaxPerFrame(*a, 2), std::vector<int>(expected.begin(), expected.begin() + 2));
        EXPECT_TRUE(LogitsArgmax::argmaxPerFrame(*a, 0).empty());
        EXPECT_THROW(LogitsArgmax::argmaxPerFrame(*a, 4), std::out_of_range);
        EXPECT_THROW(LogitsArgmax::argmaxPerFrame(*a, -1), std::out_of_range);
    }
}

TEST(LogitsArgmax, PaddedRowsAndShapes) {
    // Rows padded to 8 elements: the padding holds large values that must not be read.
    std::vector<float> storage(3 * 8, 100.0f);
    for (std::size_t f = 0; f < 3; ++f)
        for (std::size_t v = 0; v < 4; ++v) storage[f * 8 + v] = kFrames[f][v];
    MLMultiArray padded(storage.data(), {1, 3, 4}, MLMultiArrayDataType::float32, {24, 8, 1});
    EXPECT_EQ(LogitsArgmax::argmaxPerFrame(padded, 3), (std::vector<int>{1, 0, 3}));

    std::vector<std::uint16_t> halves(3 * 8, floatToHalf(100.0f));
    for (std::size_t f = 0; f < 3; ++f)
        for (std::size_t v = 0; v < 4; ++v) halves[f * 8 + v] = floatToHalf(kFrames[f][v]);
    MLMultiArray paddedHalf(halves.data(), {1, 3, 4}, MLMultiArrayDataType::float16, {24, 8, 1});
    EXPECT_EQ(LogitsArgmax::argmaxPerFrame(paddedHalf, 3), (std::vector<int>{1, 0, 3}));

    auto flat = MLMultiArray::make({3, 4}, MLMultiArrayDataType::float32);
    EXPECT_THROW(LogitsArgmax::argmaxPerFrame(*flat, 1), std::invalid_argument);
}

TEST(LogitsArgmax, DamagedLogitsAreRefusedNotRead) {
    struct LogitsArgmaxDamage {
        Shape shape;
        MLMultiArrayDataType type;
        float poison;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const LogitsArgmaxDamage rows[] = {
        {{0, 3, 4}, MLMultiArrayDataType::float32, 0},     // no batch: nothing to read
        {{2, 3, 4}, MLMultiArrayDataType::float32, 0},     // an extra row
        {{1, 3, 0}, MLMultiArrayDataType::float32, 0},     // no vocabulary
        {{1, 3, 4, 1}, MLMultiArrayDataType::float32, 0},  // one dimension more
        {{1, 3, 4}, MLMultiArrayDataType::int32, 0},       // integer logits
        {{1, 3, 4}, MLMultiArrayDataType::float32, nan},
        {{1, 3, 4}, MLMultiArrayDataType::float16, std::numeric_limits<float>::infinity()},
    };
    for (const auto& row : rows) {
        auto a = MLMultiArray::make(row.shape, row.type);
        if (a->count() > 0) a->setValue(a->count() - 1, row.poison);
        EXPECT_THROW(LogitsArgmax::argmaxPerFrame(*a, 3), ModelOutputError) << shapeText(row.shape);
    }
}
