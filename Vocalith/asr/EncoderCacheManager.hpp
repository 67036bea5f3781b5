#pragma once
// Zero-filled state tensors of cache-aware streaming encoders, and reading them back from a
// prediction's output.
#include <string>
#include <vector>

#include "coreml/MLFeatureProvider.hpp"
#include "coreml/MLMultiArray.hpp"

namespace vocalith {

struct EncoderCacheManager {
    EncoderCacheManager() = delete;

    struct CacheConfig {
        platform::coreml::Shape channelShape;
        platform::coreml::Shape timeShape;
        platform::coreml::Shape lenShape;
    };

    struct Caches {
        platform::coreml::MLMultiArrayPtr channel;  // Float32
        platform::coreml::MLMultiArrayPtr time;     // Float32
        platform::coreml::MLMultiArrayPtr len;      // Int32
    };

    // Allocation errors propagate unchanged.
    static platform::coreml::MLMultiArrayPtr createZeroArray(const platform::coreml::Shape& shape,
                                                             platform::coreml::MLMultiArrayDataType dataType);
    static Caches createInitialCaches(const CacheConfig& config);
    // Each member null where the output has no multi-array of that name. Never fails.
    static Caches extractCachesFromOutput(const platform::coreml::MLFeatureProvider& output,
                                          const std::string& channelKey, const std::string& timeKey,
                                          const std::string& lenKey);
};

}  // namespace vocalith
