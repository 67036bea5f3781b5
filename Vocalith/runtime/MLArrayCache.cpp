#include "runtime/MLArrayCache.hpp"

#include <algorithm>

#include "runtime/ANEMemoryUtils.hpp"

namespace vocalith {

using platform::coreml::MLMultiArrayDataType;
using platform::coreml::MLMultiArrayPtr;
using platform::coreml::Shape;

std::size_t MLArrayCache::CacheKeyHash::operator()(const CacheKey& key) const {
    std::size_t h = std::hash<int>{}(static_cast<int>(key.dataType));
    for (auto d : key.shape) h = h * 1000003u ^ std::hash<std::int64_t>{}(d);
    return h;
}

MLArrayCache::MLArrayCache(int maxCacheSize) : maxCacheSize_(maxCacheSize) {}

MLArrayCache::CacheKey MLArrayCache::keyFor(const Shape& shape, MLMultiArrayDataType dataType) {
    return CacheKey{shape, dataType};
}

MLMultiArrayPtr MLArrayCache::getArray(const Shape& shape, MLMultiArrayDataType dataType) {
    std::lock_guard lock(mutex_);
    auto it = cache_.find(keyFor(shape, dataType));
    if (it != cache_.end() && !it->second.empty()) {
        auto array = std::move(it->second.back());
        it->second.pop_back();
        return array;
    }
    return ANEMemoryUtils::createAlignedArray(shape, dataType, true);
}

void MLArrayCache::returnArray(MLMultiArrayPtr array) {
    if (!array) return;
    std::lock_guard lock(mutex_);
    const auto key = keyFor(array->shape(), array->dataType());
    const int keys = static_cast<int>(cache_.size());
    const int limit = maxCacheSize_ / std::max(keys, 1);
    auto it = cache_.find(key);
    const std::size_t held = it == cache_.end() ? 0 : it->second.size();
    if (static_cast<int>(held) >= limit) return;  // over budget: dropped
    if (it == cache_.end()) it = cache_.emplace(key, std::vector<MLMultiArrayPtr>{}).first;
    it->second.push_back(std::move(array));
}

void MLArrayCache::prewarm(const std::vector<PrewarmEntry>& shapes) {
    if (shapes.empty()) return;
    std::lock_guard lock(mutex_);
    const int perEntry = std::min(5, maxCacheSize_ / static_cast<int>(shapes.size()));
    for (const auto& entry : shapes) {
        std::vector<MLMultiArrayPtr> arrays;
        try {
            for (int i = 0; i < perEntry; ++i) arrays.push_back(ANEMemoryUtils::createAlignedArray(entry.shape, entry.dataType, true));
        } catch (...) {
            continue;  // this key keeps what it had
        }
        cache_[keyFor(entry.shape, entry.dataType)] = std::move(arrays);
    }
}

void MLArrayCache::clear() {
    std::lock_guard lock(mutex_);
    cache_.clear();
}

std::size_t MLArrayCache::keyCount() {
    std::lock_guard lock(mutex_);
    return cache_.size();
}

std::size_t MLArrayCache::pooledCount(const Shape& shape, MLMultiArrayDataType dataType) {
    std::lock_guard lock(mutex_);
    auto it = cache_.find(keyFor(shape, dataType));
    return it == cache_.end() ? 0 : it->second.size();
}

MLArrayCache& sharedMLArrayCache() {
    static MLArrayCache cache(100);
    return cache;
}

}  // namespace vocalith
