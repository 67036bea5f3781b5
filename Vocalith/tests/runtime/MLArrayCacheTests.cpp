#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <optional>
#include <vector>

#include "coreml/MLDictionaryFeatureProvider.hpp"
#include "coreml/MLModel.hpp"
#include "coreml/MLModelError.hpp"
#include "runtime/ANEMemoryUtils.hpp"
#include "runtime/MLArrayCache.hpp"
#include "runtime/MLArrayExtensions.hpp"
#include "runtime/MLModelConfigurationUtils.hpp"

using namespace vocalith;
using platform::coreml::MLComputeUnits;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using platform::coreml::MLMultiArrayPtr;
using platform::coreml::Shape;

namespace {
constexpr auto F32 = MLMultiArrayDataType::float32;

// Distinct shapes, one per key.
Shape shapeNumber(int i) { return {1, i + 1}; }

// Whether the cache hands back exactly this array for its shape (and so held it).
bool takesBack(MLArrayCache& cache, const MLMultiArrayPtr& array) {
    return cache.getArray(array->shape(), array->dataType()).get() == array.get();
}

// Scoped environment variable.
struct EnvVar {
    std::string name;
    std::optional<std::string> old;
    EnvVar(std::string n, const char* value) : name(std::move(n)) {
        if (const char* v = std::getenv(name.c_str())) old = v;
        if (value) ::setenv(name.c_str(), value, 1);
        else ::unsetenv(name.c_str());
    }
    ~EnvVar() {
        if (old) ::setenv(name.c_str(), old->c_str(), 1);
        else ::unsetenv(name.c_str());
    }
};

}  // namespace

TEST(MLArrayCache, NewArraysAreZeroFilledAndGivenBackOnesComeOutLastInFirstOut) {
    MLArrayCache cache(100);
    auto first = cache.getArray({2, 20}, F32);
    EXPECT_EQ(first->strides(), (Shape{32, 1}));  // the aligned layout
    for (float v : first->floatValues()) EXPECT_EQ(v, 0.0f);
    first->setValue(0, 7);
    cache.returnArray(first);
    auto again = cache.getArray({2, 20}, F32);
    EXPECT_EQ(again.get(), first.get());
    EXPECT_EQ(again->value(0), 7.0);  // contents as left

    auto a = cache.getArray({3}, F32);
    auto b = cache.getArray({3}, F32);
    cache.returnArray(a);
    cache.returnArray(b);
    EXPECT_EQ(cache.getArray({3}, F32).get(), b.get());
    EXPECT_EQ(cache.getArray({3}, F32).get(), a.get());
    EXPECT_NE(cache.getArray({3}, F32).get(), a.get());  // empty again: a new one
    // Type is part of the key.
    cache.returnArray(a);
    EXPECT_NE(cache.getArray({3}, MLMultiArrayDataType::float16).get(), a.get());
    EXPECT_EQ(sharedMLArrayCache().maxCacheSize(), 100);
    EXPECT_EQ(&sharedMLArrayCache(), &sharedMLArrayCache());
}

TEST(MLArrayCache, PerKeyLimitShrinksAsKeysShareTheBudget) {
    MLArrayCache cache(100);
    for (int i = 0; i < 100; ++i) cache.returnArray(MLMultiArray::make(shapeNumber(i), F32));  // 100 keys
    auto kept = MLMultiArray::make(shapeNumber(100), F32);
    cache.returnArray(kept);  // limit 100 / 100 = 1: stored, 101 keys
    EXPECT_TRUE(takesBack(cache, kept));
    auto dropped = MLMultiArray::make(shapeNumber(101), F32);
    cache.returnArray(dropped);  // limit 0
    EXPECT_FALSE(takesBack(cache, dropped));
    cache.returnArray(kept);  // its key holds nothing, but the limit is 0 now
    EXPECT_FALSE(takesBack(cache, kept));

    MLArrayCache small(3);
    auto x1 = MLMultiArray::make({1}, F32), x2 = MLMultiArray::make({1}, F32), x3 = MLMultiArray::make({1}, F32);
    auto x4 = MLMultiArray::make({1}, F32);
    small.returnArray(x1);
    small.returnArray(x2);
    small.returnArray(x3);
    small.returnArray(x4);  // limit 3 with one key: x4 dropped
    EXPECT_TRUE(takesBack(small, x3));
    auto y = MLMultiArray::make({2}, F32);
    small.returnArray(y);   // second key: limit 3 / 1 = 3 when it arrives
    small.returnArray(x3);  // two keys: limit 1, but the list holds x1, x2
    EXPECT_TRUE(takesBack(small, x2));
    EXPECT_TRUE(takesBack(small, x1));
    EXPECT_TRUE(takesBack(small, y));
}

TEST(MLArrayCache, PrewarmFillsReplacesAndSharesTheBudget) {
    MLArrayCache cache(100);
    auto old = MLMultiArray::make({4, 4}, F32);
    cache.returnArray(old);
    cache.prewarm({{{4, 4}, F32}});
    EXPECT_EQ(cache.pooledCount({4, 4}, F32), 5u);
    std::set<const MLMultiArray*> seen;
    for (int i = 0; i < 5; ++i) {
        auto a = cache.getArray({4, 4}, F32);
        EXPECT_NE(a.get(), old.get());  // replaced, not added to
        EXPECT_EQ(a->strides(), (Shape{16, 1}));
        seen.insert(a.get());
    }
    EXPECT_EQ(seen.size(), 5u);
    EXPECT_EQ(cache.pooledCount({4, 4}, F32), 0u);
    EXPECT_EQ(cache.keyCount(), 1u);  // an emptied list keeps its key

    for (const auto& [entries, perKey] : std::vector<std::pair<int, std::size_t>>{{20, 5}, {21, 4}, {30, 3}, {101, 0}}) {
        MLArrayCache c(100);
        std::vector<MLArrayCache::PrewarmEntry> list;
        for (int i = 0; i < entries; ++i) list.push_back({shapeNumber(i), F32});
        c.prewarm(list);
        EXPECT_EQ(c.keyCount(), static_cast<std::size_t>(entries));
        for (int i = 0; i < entries; ++i) ASSERT_EQ(c.pooledCount(shapeNumber(i), F32), perKey) << entries;
    }
    MLArrayCache none(100);
    none.prewarm({});
    EXPECT_EQ(none.keyCount(), 0u);
}

TEST(MLArrayCache, PrewarmOfAKeyThatCannotBeAllocatedKeepsItsList) {
    MLArrayCache cache(100);
    // Far beyond any address space; the pooled stand-in is a broadcast view over one float.
    const Shape huge{1LL << 24, 1LL << 24};
    float one = 1;
    auto view = std::make_shared<MLMultiArray>(&one, huge, F32, Shape{0, 0});
    cache.returnArray(view);
    cache.prewarm({{huge, F32}, {{8}, F32}});
    EXPECT_EQ(cache.pooledCount(huge, F32), 1u);
    EXPECT_EQ(cache.pooledCount({8}, F32), 5u);
    EXPECT_EQ(cache.getArray(huge, F32).get(), view.get());
    EXPECT_THROW(cache.getArray(huge, F32), vocalith::ANEMemoryUtils::ANEMemoryError);
    cache.clear();
    EXPECT_EQ(cache.keyCount(), 0u);
    EXPECT_EQ(cache.maxCacheSize(), 100);
}

TEST(MLModelConfigurationUtils, DefaultsAndModelsFolder) {
    auto config = MLModelConfigurationUtils::defaultConfiguration(MLComputeUnits::cpuOnly);
    EXPECT_EQ(config.computeUnits, MLComputeUnits::cpuOnly);
    EXPECT_TRUE(config.allowLowPrecisionAccumulationOnGPU);
    EXPECT_FALSE(config.functionName.has_value());
    EXPECT_EQ(MLModelConfigurationUtils::defaultConfiguration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);

    {
        EnvVar data("XDG_DATA_HOME", "/data/home");
        EXPECT_EQ(MLModelConfigurationUtils::defaultModelsDirectory(), std::filesystem::path("/data/home/Vocalith/Models"));
        EXPECT_EQ(MLModelConfigurationUtils::defaultModelsDirectory(Repo::parakeetV3),
                  std::filesystem::path("/data/home/Vocalith/Models/parakeet-tdt-0.6b-v3"));
        EXPECT_EQ(MLModelConfigurationUtils::defaultModelsDirectory(std::nullopt),
                  std::filesystem::path("/data/home/Vocalith/Models"));
    }
    for (const char* unusable : {static_cast<const char*>(nullptr), "", "relative/dir"}) {
        EnvVar data("XDG_DATA_HOME", unusable);
        EnvVar home("HOME", "/home/someone");
        EXPECT_EQ(MLModelConfigurationUtils::defaultModelsDirectory(),
                  std::filesystem::path("/home/someone/.local/share/Vocalith/Models"));
    }
    EXPECT_FALSE(std::filesystem::exists("/data/home/Vocalith"));  // nothing is created
}

TEST(MLArrayExtensions, ResetDataFastAndElementPaths) {
    // Unpadded arrays of every type, zero and non-zero.
    for (auto type : platform::coreml::allMLMultiArrayDataTypes) {
        auto a = MLMultiArray::make({3, 4}, type);
        resetData(*a, 1.5);
        const double expected = type == MLMultiArrayDataType::int32 ? 1.0 : 1.5;
        for (std::int64_t i = 0; i < a->count(); ++i) ASSERT_EQ(a->value(i), expected);
        resetData(*a, 0);
        for (std::int64_t i = 0; i < a->count(); ++i) ASSERT_EQ(a->value(i), 0.0);
    }
    // A padded array: elements set, padding untouched.
    std::vector<float> storage(32, 9.0f);
    MLMultiArray padded(storage.data(), {2, 3}, F32, {16, 1});
    resetData(padded, 0);
    EXPECT_EQ(padded.floatValues(), std::vector<float>(6, 0.0f));
    EXPECT_EQ(storage[3], 9.0f);
    EXPECT_EQ(storage[19], 9.0f);
}

TEST(MLArrayExtensions, CopyDataByBlockOrByElement) {
    auto source = MLMultiArray::make({2, 3}, F32);
    for (int i = 0; i < 6; ++i) source->setValue(i, i + 1);
    auto dense = MLMultiArray::make({2, 3}, F32);
    copyData(*dense, *source);
    EXPECT_EQ(dense->floatValues(), source->floatValues());

    std::vector<float> storage(32, -1.0f);
    MLMultiArray padded(storage.data(), {2, 3}, F32, {16, 1});
    copyData(padded, *source);
    EXPECT_EQ(padded.floatValues(), source->floatValues());
    EXPECT_EQ(storage[3], -1.0f);

    auto half = MLMultiArray::make({2, 3}, MLMultiArrayDataType::float16);
    copyData(*half, padded);  // across types and strides
    EXPECT_EQ(half->floatValues(), source->floatValues());

    auto tooSmall = MLMultiArray::make({2}, F32);
    auto bigger = MLMultiArray::make({4}, F32);
    EXPECT_THROW(copyData(*bigger, *tooSmall), std::out_of_range);  // never reads past the source
}

TEST(MLArrayExtensions, CompatPredictionRunsTheModel) {
    auto model = platform::coreml::MLModel::load(std::filesystem::path(TAVRO_TEST_MODELS_DIR) / "Identity.mlmodelc",
                                                 MLModelConfigurationUtils::defaultConfiguration());
    auto x = MLMultiArray::make({2, 3}, F32);
    resetData(*x, 2);
    auto out = compatPrediction(*model, platform::coreml::MLDictionaryFeatureProvider(
                                            {{"x", platform::coreml::MLFeatureValue::fromMultiArray(x)}}));
    EXPECT_EQ(out->multiArrayValue("y")->floatValues(), std::vector<float>(6, 2.0f));
    EXPECT_THROW(compatPrediction(*model, platform::coreml::MLDictionaryFeatureProvider()), platform::coreml::MLModelError);
}
