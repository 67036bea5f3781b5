#include <gtest/gtest.h>

#include <array>
#include <deque>
#include <list>
#include <vector>

#include "coreml/Float16.hpp"
#include "coreml/MLDictionaryFeatureProvider.hpp"
#include "diarization/DiarizerError.hpp"
#include "runtime/ANEMemoryOptimizer.hpp"
#include "runtime/ANEMemoryUtils.hpp"
#include "runtime/ZeroCopyDiarizerFeatureProvider.hpp"
#include "runtime/ZeroCopyFeatureProvider.hpp"

using namespace vocalith;
using platform::coreml::MLDictionaryFeatureProvider;
using platform::coreml::MLFeatureValue;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using platform::coreml::MLMultiArrayPtr;
using platform::coreml::Shape;
using MemError = ANEMemoryUtils::ANEMemoryError;

namespace {

template <typename F>
void expectDiarizerError(DiarizerError::Case expected, F&& body) {
    try {
        body();
        ADD_FAILURE() << "no error thrown";
    } catch (const DiarizerError& e) {
        EXPECT_EQ(e.errorCase(), expected) << e.what();
    }
}

template <typename F>
void expectMemError(MemError::Case expected, F&& body) {
    try {
        body();
        ADD_FAILURE() << "no error thrown";
    } catch (const MemError& e) {
        EXPECT_EQ(e.errorCase(), expected) << e.what();
    }
}

MLMultiArrayPtr filled(const Shape& shape, float start = 1) {
    auto a = ANEMemoryUtils::createAlignedArray(shape, MLMultiArrayDataType::float32, true);
    for (std::int64_t i = 0; i < a->count(); ++i) a->setValue(i, start + static_cast<float>(i));
    return a;
}

}  // namespace

TEST(ANEMemoryUtils, OptimalStrides) {
    const std::pair<Shape, Shape> rows[] = {
        {{1, 80, 3000}, {240640, 3008, 1}}, {{2, 3, 20}, {96, 32, 1}}, {{4, 16}, {16, 1}},
        {{5}, {1}},                         {{7}, {1}},                {{}, {}},
        {{2, 1, 1}, {16, 16, 1}}};
    for (const auto& [shape, strides] : rows) EXPECT_EQ(ANEMemoryUtils::calculateOptimalStrides(shape), strides);
    EXPECT_EQ(ANEMemoryOptimizer::aneAlignment, ANEMemoryUtils::aneAlignment);
    EXPECT_EQ(ANEMemoryOptimizer::aneTileSize, ANEMemoryUtils::aneTileSize);
}

TEST(ANEMemoryUtils, AlignedArraysAreAlignedWholeBlocksAndZeroFilled) {
    EXPECT_EQ(ANEMemoryUtils::getElementSize(MLMultiArrayDataType::float16), 2u);
    EXPECT_EQ(ANEMemoryUtils::getElementSize(MLMultiArrayDataType::float32), 4u);
    EXPECT_EQ(ANEMemoryUtils::getElementSize(MLMultiArrayDataType::int32), 4u);
    EXPECT_EQ(ANEMemoryUtils::getElementSize(MLMultiArrayDataType::float64), 8u);
    EXPECT_EQ(ANEMemoryUtils::alignedByteCount({3}, MLMultiArrayDataType::float32), 64u);
    EXPECT_EQ(ANEMemoryUtils::alignedByteCount({2, 17}, MLMultiArrayDataType::float32), 256u);
    EXPECT_EQ(ANEMemoryUtils::alignedByteCount({}, MLMultiArrayDataType::float32), 64u);
    EXPECT_EQ(ANEMemoryUtils::alignedByteCount({1, 80, 3000}, MLMultiArrayDataType::float16), 481280u);

    auto a = ANEMemoryUtils::createAlignedArray({2, 17}, MLMultiArrayDataType::float32, true);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a->dataPointer()) % 64, 0u);
    EXPECT_EQ(a->strides(), (Shape{32, 1}));
    EXPECT_EQ(a->storageByteCount(), 256u);
    const auto* bytes = static_cast<const unsigned char*>(a->dataPointer());
    for (std::size_t i = 0; i < 256; ++i) ASSERT_EQ(bytes[i], 0) << i;
    a->setValue(17, 5);  // row 1, column 0
    EXPECT_EQ(a->data<float>()[32], 5.0f);

    expectMemError(MemError::Case::allocationFailed,
                   [] { ANEMemoryUtils::createAlignedArray({1LL << 40, 1LL << 30}, MLMultiArrayDataType::float32, true); });
    expectMemError(MemError::Case::invalidShape,
                   [] { ANEMemoryUtils::createAlignedArray({2, -1}, MLMultiArrayDataType::float32, true); });
    EXPECT_EQ(MemError(MemError::Case::invalidShape), MemError(MemError::Case::invalidShape));
}

TEST(ANEMemoryOptimizer, PoolReturnsTheSameObjectUntilShapeOrTypeChanges) {
    ANEMemoryOptimizer optimizer;
    auto a = optimizer.getPooledBuffer("k", {4, 5}, MLMultiArrayDataType::float32);
    a->setValue(3, 42);
    auto b = optimizer.getPooledBuffer("k", {4, 5}, MLMultiArrayDataType::float32);
    EXPECT_EQ(a.get(), b.get());
    EXPECT_EQ(b->value(3), 42.0);  // contents kept, not cleared

    auto c = optimizer.getPooledBuffer("k", {5, 4}, MLMultiArrayDataType::float32);
    EXPECT_NE(c.get(), a.get());
    EXPECT_EQ(c->value(3), 0.0);
    auto d = optimizer.getPooledBuffer("k", {5, 4}, MLMultiArrayDataType::float16);
    EXPECT_NE(d.get(), c.get());
    // The old array left the pool: asking for its shape again makes a new one.
    EXPECT_NE(optimizer.getPooledBuffer("k", {4, 5}, MLMultiArrayDataType::float32).get(), a.get());
    EXPECT_EQ(a->value(3), 42.0);  // still valid for its holder

    auto e = optimizer.getPooledBuffer("other", {3}, MLMultiArrayDataType::int32);
    optimizer.initializePooledBuffer("other", {3}, MLMultiArrayDataType::int32);
    EXPECT_NE(optimizer.getPooledBuffer("other", {3}, MLMultiArrayDataType::int32).get(), e.get());
    auto f = optimizer.getPooledBuffer("other", {3}, MLMultiArrayDataType::int32);
    optimizer.clearBufferPool();
    EXPECT_NE(optimizer.getPooledBuffer("other", {3}, MLMultiArrayDataType::int32).get(), f.get());
}

TEST(ANEMemoryOptimizer, AllocationFailuresAreDiarizerErrorsAndLeaveThePoolAlone) {
    ANEMemoryOptimizer optimizer;
    auto kept = optimizer.getPooledBuffer("k", {2}, MLMultiArrayDataType::float32);
    const Shape huge{1LL << 40, 1LL << 30};
    expectDiarizerError(DiarizerError::Case::memoryAllocationFailed,
                        [&] { optimizer.getPooledBuffer("k", huge, MLMultiArrayDataType::float32); });
    expectDiarizerError(DiarizerError::Case::memoryAllocationFailed,
                        [&] { optimizer.createAlignedArray({-3}, MLMultiArrayDataType::float32); });
    expectDiarizerError(DiarizerError::Case::memoryAllocationFailed,
                        [&] { optimizer.initializePooledBuffer("k", huge, MLMultiArrayDataType::float32); });
    EXPECT_EQ(optimizer.getPooledBuffer("k", {2}, MLMultiArrayDataType::float32).get(), kept.get());
}

TEST(ANEMemoryOptimizer, OptimizedCopyOffsetsPaddingAndTypes) {
    ANEMemoryOptimizer optimizer;
    const std::vector<float> ten{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    for (bool pad : {true, false}) {
        auto dst = MLMultiArray::make({16}, MLMultiArrayDataType::float32);
        for (int i = 0; i < 16; ++i) dst->setValue(i, -1);
        optimizer.optimizedCopy(ten, *dst, 4, pad);
        const auto v = dst->floatValues();
        for (int i = 0; i < 4; ++i) EXPECT_EQ(v[static_cast<std::size_t>(i)], -1);
        for (int i = 0; i < 10; ++i) EXPECT_EQ(v[static_cast<std::size_t>(4 + i)], static_cast<float>(i + 1));
        EXPECT_EQ(v[14], pad ? 0.0f : -1.0f);
        EXPECT_EQ(v[15], pad ? 0.0f : -1.0f);
    }

    auto dst = MLMultiArray::make({16}, MLMultiArrayDataType::float32);
    optimizer.optimizedCopy(ten, *dst, 12, false);
    EXPECT_EQ(dst->floatValues(), (std::vector<float>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4}));

    // Other collections are walked element by element.
    const std::list<float> listed{7, 8};
    const std::deque<double> doubles{9, 10};
    optimizer.optimizedCopy(listed, *dst, 0, false);
    optimizer.optimizedCopy(doubles, *dst, 14, false);
    EXPECT_EQ(dst->value(1), 8.0);
    EXPECT_EQ(dst->value(15), 10.0);

    // A float16 destination, and an offset past the end, are left untouched.
    auto half = MLMultiArray::make({16}, MLMultiArrayDataType::float16);
    optimizer.optimizedCopy(ten, *half, 0, true);
    EXPECT_EQ(half->floatValues(), std::vector<float>(16, 0.0f));
    auto before = dst->floatValues();
    optimizer.optimizedCopy(ten, *dst, 17, true);
    optimizer.optimizedCopy(ten, *dst, -1, true);
    EXPECT_EQ(dst->floatValues(), before);
    optimizer.optimizedCopy(ten, *dst, 16, true);  // at the end: nothing to copy or pad
    EXPECT_EQ(dst->floatValues(), before);
}

TEST(ANEMemoryOptimizer, OptimizedCopyPlacesValuesByLogicalIndexOnPaddedArrays) {
    ANEMemoryOptimizer optimizer;
    auto mel = optimizer.createAlignedArray({1, 80, 3000}, MLMultiArrayDataType::float32);
    ASSERT_EQ(mel->strides(), (Shape{240640, 3008, 1}));
    std::vector<float> samples(240000);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i % 5000);
    auto* storage = mel->mutableData<float>();
    for (std::int64_t i = 0; i < mel->storageElementCount(); ++i) storage[i] = -7;  // padding marker
    optimizer.optimizedCopy(samples, *mel, 0, false);
    for (std::int64_t i = 0; i < 240000; i += 997) ASSERT_EQ(mel->value(i), samples[static_cast<std::size_t>(i)]) << i;
    EXPECT_EQ(storage[3008], samples[3000]);  // row 1 starts after the padding
    EXPECT_EQ(storage[3000], -7.0f);          // padding not written

    // With an offset inside a row and padding of the rest.
    optimizer.optimizedCopy(std::vector<float>{1, 2, 3, 4}, *mel, 2998, true);
    EXPECT_EQ(mel->value(2998), 1.0);
    EXPECT_EQ(mel->value(2999), 2.0);
    EXPECT_EQ(mel->value(3000), 3.0);
    EXPECT_EQ(mel->value(3001), 4.0);
    EXPECT_EQ(mel->value(3002), 0.0);
    EXPECT_EQ(mel->value(239999), 0.0);
    EXPECT_EQ(storage[3001], -7.0f);
}

TEST(ANEMemoryViews, ViewsShareMemoryAndCheckBounds) {
    ANEMemoryOptimizer optimizer;
    auto source = optimizer.createAlignedArray({4, 16}, MLMultiArrayDataType::float32);  // span 64
    auto view = optimizer.createZeroCopyView(source, {2, 16}, 32);                       // ends exactly at 64
    EXPECT_EQ(view->strides(), (Shape{16, 1}));
    view->setValue(0, 9);
    EXPECT_EQ(source->value(32), 9.0);
    source->setValue(63, 3);
    EXPECT_EQ(view->value(31), 3.0);
    expectDiarizerError(DiarizerError::Case::invalidArrayBounds, [&] { optimizer.createZeroCopyView(source, {2, 16}, 33); });
    expectDiarizerError(DiarizerError::Case::invalidArrayBounds, [&] { optimizer.createZeroCopyView(source, {5, 16}, 0); });
    expectDiarizerError(DiarizerError::Case::invalidArrayBounds, [&] { optimizer.createZeroCopyView(source, {1}, -1); });
    expectDiarizerError(DiarizerError::Case::invalidArrayBounds, [&] { optimizer.createZeroCopyView(source, {}, 64); });

    // The general variant: given strides, bounds in bytes, its own error.
    auto general = ANEMemoryUtils::createZeroCopyView(source, 8, {2, 4}, Shape{4, 1});
    general->setValue(7, 5);
    EXPECT_EQ(source->value(15), 5.0);
    auto optimal = ANEMemoryUtils::createZeroCopyView(source, 32, {2, 10});  // strides [16, 1], span 32
    EXPECT_EQ(optimal->strides(), (Shape{16, 1}));
    expectMemError(MemError::Case::invalidShape, [&] { ANEMemoryUtils::createZeroCopyView(source, 33, {2, 10}); });
    expectMemError(MemError::Case::invalidShape, [&] { ANEMemoryUtils::createZeroCopyView(source, -16, {1, 16}); });
    // Strides that reach further than first stride x first dimension are measured by their reach.
    expectMemError(MemError::Case::invalidShape,
                   [&] { ANEMemoryUtils::createZeroCopyView(source, 0, {2, 4}, Shape{1, 40}); });

    // A view keeps its source's memory alive.
    MLMultiArrayPtr survivor;
    {
        auto temp = optimizer.createAlignedArray({16}, MLMultiArrayDataType::float32);
        temp->setValue(5, 11);
        survivor = optimizer.createZeroCopyView(temp, {8}, 0);
    }
    EXPECT_EQ(survivor->value(5), 11.0);
}

TEST(ANEMemoryUtils, ConvertToFloat16PlacesValuesByLogicalIndex) {
    auto padded = filled({2, 3, 20}, -5);  // strides [96, 32, 1]
    auto half = ANEMemoryUtils::convertToFloat16(*padded);
    EXPECT_EQ(half->dataType(), MLMultiArrayDataType::float16);
    EXPECT_EQ(half->shape(), padded->shape());
    EXPECT_EQ(half->strides(), (Shape{96, 32, 1}));
    EXPECT_EQ(half->floatValues(), padded->floatValues());

    // A dense float32 source of an odd row length lands in the padded float16 layout.
    auto dense = MLMultiArray::make({3, 5}, MLMultiArrayDataType::float32);
    for (int i = 0; i < 15; ++i) dense->setValue(i, i * 0.25);
    auto converted = ANEMemoryUtils::convertToFloat16(*dense);
    EXPECT_EQ(converted->strides(), (Shape{16, 1}));
    EXPECT_EQ(converted->floatValues(), dense->floatValues());
    EXPECT_EQ(platform::coreml::halfToFloat(converted->data<std::uint16_t>()[16]), 1.25f);

    expectMemError(MemError::Case::unsupportedDataType,
                   [&] { ANEMemoryUtils::convertToFloat16(*MLMultiArray::make({2}, MLMultiArrayDataType::float64)); });
    expectMemError(MemError::Case::unsupportedDataType, [&] { ANEMemoryUtils::convertToFloat16(*half); });
}

TEST(ANEMemoryUtils, StrideAwareCopy) {
    // Equal strides: the whole span in one copy, padding included.
    auto a = filled({2, 3, 20});
    auto* pad = a->mutableData<float>();
    pad[25] = 99;  // a padding slot
    auto b = ANEMemoryUtils::createAlignedArray({2, 3, 20}, MLMultiArrayDataType::float32, true);
    ANEMemoryUtils::strideAwareCopy(*a, *b);
    EXPECT_EQ(b->floatValues(), a->floatValues());
    EXPECT_EQ(b->data<float>()[25], 99.0f);

    // Different strides: row by row into a dense array, and back into a padded one.
    auto dense = MLMultiArray::make({2, 3, 20}, MLMultiArrayDataType::float32);
    ANEMemoryUtils::strideAwareCopy(*a, *dense);
    EXPECT_EQ(dense->floatValues(), a->floatValues());
    auto back = ANEMemoryUtils::createAlignedArray({2, 3, 20}, MLMultiArrayDataType::float32, true);
    ANEMemoryUtils::strideAwareCopy(*dense, *back);
    EXPECT_EQ(back->floatValues(), a->floatValues());
    EXPECT_EQ(back->data<float>()[25], 0.0f);

    auto one = filled({5});
    auto oneDst = MLMultiArray::make({5}, MLMultiArrayDataType::float32);
    ANEMemoryUtils::strideAwareCopy(*one, *oneDst);
    EXPECT_EQ(oneDst->floatValues(), one->floatValues());

    // Broken preconditions copy nothing.
    auto untouched = [](const MLMultiArrayPtr& dst) {
        for (float v : dst->floatValues()) EXPECT_EQ(v, 0.0f);
    };
    auto otherShape = MLMultiArray::make({3, 2, 20}, MLMultiArrayDataType::float32);
    ANEMemoryUtils::strideAwareCopy(*a, *otherShape);
    untouched(otherShape);
    auto otherType = MLMultiArray::make({2, 3, 20}, MLMultiArrayDataType::int32);
    ANEMemoryUtils::strideAwareCopy(*a, *otherType);
    untouched(otherType);
    std::vector<float> storage(120, 0.0f);
    MLMultiArray columnMajor(storage.data(), {2, 3, 20}, MLMultiArrayDataType::float32, {1, 2, 6});
    ANEMemoryUtils::strideAwareCopy(*a, columnMajor);
    for (float v : storage) EXPECT_EQ(v, 0.0f);
}

TEST(ANEMemoryUtils, PrefetchReadsWithoutChanging) {
    auto empty = MLMultiArray::make({0}, MLMultiArrayDataType::float32);
    EXPECT_NO_THROW(prefetchToNeuralEngine(*empty));
    auto a = filled({3, 3});
    const auto before = a->floatValues();
    prefetchToNeuralEngine(*a);
    EXPECT_EQ(a->floatValues(), before);
}

TEST(ZeroCopyFeatureProviders, ChainAndBatch) {
    auto x = MLMultiArray::make({2}, MLMultiArrayDataType::float32);
    auto y = MLMultiArray::make({2}, MLMultiArrayDataType::float32);
    MLDictionaryFeatureProvider output({{"embedding", MLFeatureValue::fromMultiArray(x)}});

    EXPECT_EQ(ZeroCopyFeatureProvider::chain(output, "missing", "input"), nullptr);
    auto chained = ZeroCopyFeatureProvider::chain(output, "embedding", "input");
    ASSERT_NE(chained, nullptr);
    EXPECT_EQ(chained->featureNames(), (std::set<std::string>{"input"}));
    EXPECT_EQ(chained->multiArrayValue("input").get(), x.get());
    EXPECT_FALSE(chained->featureValue("embedding").has_value());

    EXPECT_EQ(ZeroCopyDiarizerFeatureProvider::chain(output, "missing", "input", {}), nullptr);
    auto diarizer = ZeroCopyDiarizerFeatureProvider::chain(
        output, "embedding", "input",
        {{"input", MLFeatureValue::fromMultiArray(y)}, {"mask", MLFeatureValue::fromMultiArray(y)}});
    ASSERT_NE(diarizer, nullptr);
    EXPECT_EQ(diarizer->featureNames(), (std::set<std::string>{"input", "mask"}));
    EXPECT_EQ(diarizer->multiArrayValue("input").get(), x.get());  // the chained value wins
    EXPECT_EQ(diarizer->multiArrayValue("mask").get(), y.get());

    std::vector<MLMultiArrayPtr> waves{x, y, x};
    std::vector<MLMultiArrayPtr> masks{y, x};
    auto batch = ZeroCopyDiarizerFeatureProvider::batchProvider(waves, masks);
    ASSERT_EQ(batch.size(), 2u);
    EXPECT_EQ(batch[1]->featureNames(), (std::set<std::string>{"mask", "waveform"}));
    EXPECT_EQ(batch[1]->multiArrayValue("waveform").get(), y.get());
    EXPECT_EQ(batch[1]->multiArrayValue("mask").get(), x.get());
    EXPECT_TRUE(ZeroCopyDiarizerFeatureProvider::batchProvider({}, masks).empty());
}
