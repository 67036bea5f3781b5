#pragma once
// A pool of Neural-Engine-aligned arrays by key, fast copies of samples into arrays, and views
// into arrays. Each user keeps its own optimizer; the lock guards only the pool's map, not the
// contents of the arrays it hands out.
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <ranges>
#include <span>
#include <string>
#include <type_traits>

#include "coreml/MLMultiArray.hpp"
#include "coreml/ModelOutput.hpp"

namespace vocalith {

class ANEMemoryOptimizer {
public:
    static constexpr std::size_t aneAlignment = 64;  // bytes
    static constexpr std::int64_t aneTileSize = 16;  // elements

    ANEMemoryOptimizer() = default;
    virtual ~ANEMemoryOptimizer() = default;
    ANEMemoryOptimizer(const ANEMemoryOptimizer&) = delete;
    ANEMemoryOptimizer& operator=(const ANEMemoryOptimizer&) = delete;

    // A new zero-filled aligned array; every failure is DiarizerError::memoryAllocationFailed.
    platform::coreml::MLMultiArrayPtr createAlignedArray(const platform::coreml::Shape& shape,
                                                         platform::coreml::MLMultiArrayDataType dataType);

    // The pooled array under the key when its shape and type match (contents as last left);
    // otherwise a new zero-filled one that replaces the key's entry. Throws DiarizerError.
    platform::coreml::MLMultiArrayPtr getPooledBuffer(const std::string& key, const platform::coreml::Shape& shape,
                                                      platform::coreml::MLMultiArrayDataType dataType);
    // Stores a new zero-filled array under the key, whatever was there. Throws DiarizerError.
    void initializePooledBuffer(const std::string& key, const platform::coreml::Shape& shape,
                                platform::coreml::MLMultiArrayDataType dataType);
    // Empties the pool; arrays already handed out stay valid.
    void clearBufferPool();

    // Copies min(count - offset, source size) values into a float32 array from logical element
    // `offset` on, and with `pad` zeroes the elements after them. Other data types, and offsets
    // outside the array, leave it untouched.
    void optimizedCopy(std::span<const float> source, platform::coreml::MLMultiArray& destination, std::int64_t offset,
                       bool pad);
    template <std::ranges::input_range R>
        requires(std::is_convertible_v<std::ranges::range_value_t<R>, float> &&
                 !std::is_convertible_v<const R&, std::span<const float>>)
    void optimizedCopy(const R& source, platform::coreml::MLMultiArray& destination, std::int64_t offset, bool pad) {
        if (!copyTargetFits(destination, offset)) return;
        const std::int64_t room = destination.count() - offset;
        std::int64_t n = 0;
        for (auto&& v : source) {
            if (n == room) break;
            destination.setValue(offset + n, static_cast<float>(v));
            ++n;
        }
        if (pad) zeroFrom(destination, offset + n);
    }

    // A view over the source's memory from element `offset` on, with the optimal strides of the
    // shape; it frees nothing but keeps the source alive. Throws DiarizerError::invalidArrayBounds
    // when it would reach past the source's storage.
    platform::coreml::MLMultiArrayPtr createZeroCopyView(const platform::coreml::MLMultiArrayPtr& source,
                                                         const platform::coreml::Shape& shape, std::int64_t offset);

private:
    static bool copyTargetFits(const platform::coreml::MLMultiArray& destination, std::int64_t offset);
    static void zeroFrom(platform::coreml::MLMultiArray& destination, std::int64_t from);

    std::map<std::string, platform::coreml::MLMultiArrayPtr> bufferPool;
    std::mutex bufferLock;
};

// Reads the first and the last element so their pages are resident before a prediction.
void prefetchToNeuralEngine(const platform::coreml::MLMultiArray& array);
// The same for a model's output, touched through the checked reader.
void prefetchToNeuralEngine(const platform::coreml::ModelOutput& output);

}  // namespace vocalith
