#pragma once
// Spare Neural-Engine-aligned arrays by shape and type, so repeated inference reuses buffers.
// Operations run one at a time. The cache keeps no record of arrays it hands out: give an array
// back only when done with it.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "coreml/MLMultiArray.hpp"

namespace vocalith {

class MLArrayCache {
public:
    struct CacheKey {
        platform::coreml::Shape shape;
        platform::coreml::MLMultiArrayDataType dataType;

        friend bool operator==(const CacheKey&, const CacheKey&) = default;
    };
    struct CacheKeyHash {
        std::size_t operator()(const CacheKey& key) const;
    };
    struct PrewarmEntry {
        platform::coreml::Shape shape;
        platform::coreml::MLMultiArrayDataType dataType;
    };

    explicit MLArrayCache(int maxCacheSize);

    // The most recently returned array of this shape and type (contents as left), or a new
    // zero-filled aligned one. Throws ANEMemoryUtils::ANEMemoryError when it must allocate and
    // cannot.
    platform::coreml::MLMultiArrayPtr getArray(const platform::coreml::Shape& shape,
                                               platform::coreml::MLMultiArrayDataType dataType);
    // Keeps the array for reuse unless its key's share of the budget is used up.
    void returnArray(platform::coreml::MLMultiArrayPtr array);
    // Replaces each entry's list by up to 5 fresh zero-filled arrays (fewer when many entries
    // share the budget). Never throws; an entry whose arrays cannot all be made keeps its list.
    void prewarm(const std::vector<PrewarmEntry>& shapes);
    void clear();

    int maxCacheSize() const { return maxCacheSize_; }
    // For diagnostics: how many keys the cache holds, and how many arrays under one key.
    std::size_t keyCount();
    std::size_t pooledCount(const platform::coreml::Shape& shape, platform::coreml::MLMultiArrayDataType dataType);

private:
    static CacheKey keyFor(const platform::coreml::Shape& shape, platform::coreml::MLMultiArrayDataType dataType);

    std::unordered_map<CacheKey, std::vector<platform::coreml::MLMultiArrayPtr>, CacheKeyHash> cache_;
    const int maxCacheSize_;
    std::mutex mutex_;
};

// The process-wide cache of the batch recognizer (budget 100), made on first use.
MLArrayCache& sharedMLArrayCache();

}  // namespace vocalith
