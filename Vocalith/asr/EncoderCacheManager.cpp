#include "asr/EncoderCacheManager.hpp"

#include "runtime/MLArrayExtensions.hpp"

namespace vocalith {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

platform::coreml::MLMultiArrayPtr EncoderCacheManager::createZeroArray(const platform::coreml::Shape& shape,
                                                                       MLMultiArrayDataType dataType) {
    auto array = MLMultiArray::make(shape, dataType);
    resetData(*array, 0);
    return array;
}

EncoderCacheManager::Caches EncoderCacheManager::createInitialCaches(const CacheConfig& config) {
    Caches caches;
    caches.channel = createZeroArray(config.channelShape, MLMultiArrayDataType::float32);
    caches.time = createZeroArray(config.timeShape, MLMultiArrayDataType::float32);
    caches.len = createZeroArray(config.lenShape, MLMultiArrayDataType::int32);
    return caches;
}

EncoderCacheManager::Caches EncoderCacheManager::extractCachesFromOutput(
    const platform::coreml::MLFeatureProvider& output, const std::string& channelKey, const std::string& timeKey,
    const std::string& lenKey) {
    return Caches{output.multiArrayValue(channelKey), output.multiArrayValue(timeKey), output.multiArrayValue(lenKey)};
}

}  // namespace vocalith
