#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "coreml/Float16.hpp"
#include "coreml/MLDictionaryFeatureProvider.hpp"
#include "coreml/MLModelError.hpp"
#include "coreml/MLMultiArray.hpp"

using namespace platform::coreml;

TEST(MLMultiArrayDataType, RawValuesSizesAndNames) {
    struct Row {
        MLMultiArrayDataType type;
        std::int32_t raw;
        std::size_t size;
        const char* name;
    };
    const Row rows[] = {{MLMultiArrayDataType::float16, 65552, 2, "float16"},
                        {MLMultiArrayDataType::float32, 65568, 4, "float32"},
                        {MLMultiArrayDataType::float64, 65600, 8, "float64"},
                        {MLMultiArrayDataType::int32, 131104, 4, "int32"}};
    for (const auto& r : rows) {
        EXPECT_EQ(rawValue(r.type), r.raw);
        EXPECT_EQ(elementSize(r.type), r.size);
        EXPECT_EQ(dataTypeName(r.type), r.name);
        EXPECT_EQ(dataTypeFromRawValue(r.raw), r.type);
    }
    EXPECT_FALSE(dataTypeFromRawValue(65569).has_value());
}

TEST(Float16, ConvertsExactlyAndRoundsToNearestEven) {
    struct Row {
        float in;
        std::uint16_t bits;
    };
    const Row rows[] = {{0.0f, 0x0000},      {-0.0f, 0x8000},        {1.0f, 0x3c00},   {-2.0f, 0xc000},
                        {65504.0f, 0x7bff},  {65520.0f, 0x7c00},     {1e-8f, 0x0000},  {5.9604645e-08f, 0x0001},
                        {6.1035156e-05f, 0x0400}, {1.0009765625f, 0x3c01}, {1.00048828125f, 0x3c00},  // tie -> even
                        {1.00146484375f, 0x3c02},  // tie -> even (up)
                        {std::numeric_limits<float>::infinity(), 0x7c00}};
    for (const auto& r : rows) {
        EXPECT_EQ(floatToHalf(r.in), r.bits) << r.in;
    }
    for (std::uint32_t bits = 0; bits < 0x7c00; bits += 7) {  // every finite value survives a round trip
        const auto h = static_cast<std::uint16_t>(bits);
        EXPECT_EQ(floatToHalf(halfToFloat(h)), h);
    }
    EXPECT_TRUE(std::isnan(halfToFloat(floatToHalf(std::numeric_limits<float>::quiet_NaN()))));
}

TEST(MLMultiArray, OwnedArraysAreZeroFilledDenseAndAligned) {
    auto a = MLMultiArray::make({2, 3, 4}, MLMultiArrayDataType::float32);
    EXPECT_EQ(a->strides(), (Shape{12, 4, 1}));
    EXPECT_EQ(a->count(), 24);
    EXPECT_EQ(a->storageByteCount(), 96u);
    EXPECT_TRUE(a->isContiguous());
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a->dataPointer()) % 64, 0u);
    for (std::int64_t i = 0; i < a->count(); ++i) EXPECT_EQ(a->value(i), 0.0);
}

TEST(MLMultiArray, LinearIndexHonoursPaddedStrides) {
    // A [2, 3] array whose rows are padded to 8 elements.
    std::vector<float> storage(16, -1.0f);
    MLMultiArray a(storage.data(), {2, 3}, MLMultiArrayDataType::float32, {8, 1});
    EXPECT_FALSE(a.isContiguous());
    EXPECT_EQ(a.storageElementCount(), 16);
    for (int i = 0; i < 6; ++i) a.setValue(i, i + 1);
    EXPECT_EQ(storage, (std::vector<float>{1, 2, 3, -1, -1, -1, -1, -1, 4, 5, 6, -1, -1, -1, -1, -1}));
    EXPECT_EQ(a.storageOffset(4), 9);
    const std::int64_t idx[] = {1, 2};
    EXPECT_EQ(a.value(idx), 6.0);
    EXPECT_EQ(a.floatValues(), (std::vector<float>{1, 2, 3, 4, 5, 6}));

    std::vector<float> dense(6);
    a.copyDenseTo(dense.data());
    EXPECT_EQ(dense, (std::vector<float>{1, 2, 3, 4, 5, 6}));
    const std::vector<float> replacement{10, 20, 30, 40, 50, 60};
    a.assignFromDense(replacement.data());
    EXPECT_EQ(storage[8], 40.0f);
    EXPECT_EQ(storage[3], -1.0f);  // padding untouched

    // The aligned arrays' padded [1, C, 1]: one strided run once the unit dimensions are dropped.
    std::vector<float> padded(4 * 16, -1.0f);
    for (int i = 0; i < 4; ++i) padded[static_cast<std::size_t>(i * 16)] = float(i + 1);
    MLMultiArray column(padded.data(), {1, 4, 1}, MLMultiArrayDataType::float32, {64, 16, 1});
    std::vector<float> gathered(4);
    column.copyDenseTo(gathered.data());
    EXPECT_EQ(gathered, (std::vector<float>{1, 2, 3, 4}));
}

TEST(MLMultiArray, ColumnMajorStridesAndFloat16ElementAccess) {
    std::vector<std::uint16_t> storage(6);
    MLMultiArray a(storage.data(), {2, 3}, MLMultiArrayDataType::float16, {1, 2});
    for (int i = 0; i < 6; ++i) a.setValue(i, i * 0.5);
    // Element (r, c) lives at r + 2c.
    EXPECT_EQ(halfToFloat(storage[1]), 1.5f);  // (1, 0) = linear 3
    EXPECT_EQ(halfToFloat(storage[2]), 0.5f);  // (0, 1) = linear 1
    std::vector<std::uint16_t> dense(6);
    a.copyDenseTo(dense.data());
    for (int i = 0; i < 6; ++i) EXPECT_EQ(halfToFloat(dense[static_cast<std::size_t>(i)]), i * 0.5f);
}

TEST(MLMultiArray, DeallocatorRunsOnceAndBorrowedMemoryIsLeftAlone) {
    int calls = 0;
    void* seen = nullptr;
    auto* block = new float[4]{};
    {
        MLMultiArray owned(block, {4}, MLMultiArrayDataType::float32, {1}, [&](void* p) {
            ++calls;
            seen = p;
            delete[] static_cast<float*>(p);
        });
    }
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seen, block);

    auto keeper = std::make_shared<std::vector<float>>(4, 2.0f);
    MLMultiArrayPtr view;
    {
        auto local = keeper;
        view = std::make_shared<MLMultiArray>(local->data(), Shape{4}, MLMultiArrayDataType::float32, Shape{1}, nullptr, local);
    }
    keeper.reset();  // the view keeps the memory's owner alive
    EXPECT_EQ(view->value(3), 2.0);
}

TEST(MLMultiArray, InvalidArgumentsAreErrors) {
    float x[4];
    EXPECT_THROW(MLMultiArray(x, {2, 2}, MLMultiArrayDataType::float32, {1}), MLModelError);
    EXPECT_THROW(MLMultiArray::make({2, -1}, MLMultiArrayDataType::float32), MLModelError);
    EXPECT_THROW(MLMultiArray(nullptr, {2}, MLMultiArrayDataType::float32, {1}), MLModelError);
    EXPECT_THROW(MLMultiArray::make({2}, static_cast<MLMultiArrayDataType>(7)), MLModelError);
    auto a = MLMultiArray::make({2, 2}, MLMultiArrayDataType::int32);
    EXPECT_THROW(a->value(4), std::out_of_range);
    EXPECT_THROW(a->setValue(-1, 0), std::out_of_range);
    const std::int64_t bad[] = {0, 2};
    EXPECT_THROW(a->value(bad), std::out_of_range);
    EXPECT_THROW(a->data<float>(), std::logic_error);
    EXPECT_NO_THROW(a->data<std::int32_t>());
}

TEST(MLMultiArray, EmptyAndScalarShapes) {
    auto empty = MLMultiArray::make({0, 5}, MLMultiArrayDataType::float32);
    EXPECT_EQ(empty->count(), 0);
    EXPECT_EQ(empty->storageByteCount(), 0u);
    EXPECT_TRUE(empty->floatValues().empty());
    auto scalar = MLMultiArray::make({}, MLMultiArrayDataType::float64);
    EXPECT_EQ(scalar->count(), 1);
    scalar->setValue(0, 2.5);
    EXPECT_EQ(scalar->value(0), 2.5);
}

TEST(MLFeatureValueAndProvider, HoldArraysByReference) {
    auto a = MLMultiArray::make({3}, MLMultiArrayDataType::float32);
    MLDictionaryFeatureProvider p({{"a", MLFeatureValue::fromMultiArray(a)},
                                   {"n", MLFeatureValue::fromInt64(7)},
                                   {"d", MLFeatureValue::fromDouble(0.25)},
                                   {"s", MLFeatureValue::fromString("hi")}});
    EXPECT_EQ(p.featureNames(), (std::set<std::string>{"a", "d", "n", "s"}));
    EXPECT_EQ(p.multiArrayValue("a").get(), a.get());
    EXPECT_EQ(p.featureValue("n")->type(), MLFeatureType::int64);
    EXPECT_EQ(p.featureValue("n")->int64Value(), 7);
    EXPECT_EQ(p.featureValue("d")->doubleValue(), 0.25);
    EXPECT_EQ(p.featureValue("s")->stringValue(), "hi");
    EXPECT_EQ(p.multiArrayValue("s"), nullptr);
    EXPECT_FALSE(p.featureValue("missing").has_value());
    EXPECT_TRUE(MLFeatureValue::fromMultiArray(nullptr).isUndefined());
    EXPECT_THROW(MLDictionaryFeatureProvider(std::map<std::string, MLMultiArrayPtr>{{"x", nullptr}}), MLModelError);
}
