#include "runtime/ANEMemoryOptimizer.hpp"

#include <algorithm>
#include <cstring>

#include "diarization/DiarizerError.hpp"
#include "runtime/ANEMemoryUtils.hpp"

namespace vocalith {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using platform::coreml::MLMultiArrayPtr;
using platform::coreml::Shape;

MLMultiArrayPtr ANEMemoryOptimizer::createAlignedArray(const Shape& shape, MLMultiArrayDataType dataType) {
    try {
        return ANEMemoryUtils::createAlignedArray(shape, dataType, true);
    } catch (...) {
        throw DiarizerError(DiarizerError::Case::memoryAllocationFailed);
    }
}

MLMultiArrayPtr ANEMemoryOptimizer::getPooledBuffer(const std::string& key, const Shape& shape,
                                                    MLMultiArrayDataType dataType) {
    std::lock_guard lock(bufferLock);
    auto it = bufferPool.find(key);
    if (it != bufferPool.end() && it->second->shape() == shape && it->second->dataType() == dataType) {
        return it->second;
    }
    auto array = createAlignedArray(shape, dataType);
    bufferPool[key] = array;
    return array;
}

void ANEMemoryOptimizer::initializePooledBuffer(const std::string& key, const Shape& shape,
                                                MLMultiArrayDataType dataType) {
    std::lock_guard lock(bufferLock);
    bufferPool[key] = createAlignedArray(shape, dataType);
}

void ANEMemoryOptimizer::clearBufferPool() {
    std::lock_guard lock(bufferLock);
    bufferPool.clear();
}

bool ANEMemoryOptimizer::copyTargetFits(const MLMultiArray& destination, std::int64_t offset) {
    return destination.dataType() == MLMultiArrayDataType::float32 && offset >= 0 && offset <= destination.count();
}

void ANEMemoryOptimizer::zeroFrom(MLMultiArray& destination, std::int64_t from) {
    const std::int64_t count = destination.count();
    if (from >= count) return;
    auto* data = destination.mutableData<float>();
    if (destination.isContiguous()) {
        std::fill(data + from, data + count, 0.0f);
        return;
    }
    for (std::int64_t i = from; i < count; ++i) data[destination.storageOffset(i)] = 0.0f;
}

void ANEMemoryOptimizer::optimizedCopy(std::span<const float> source, MLMultiArray& destination, std::int64_t offset,
                                       bool pad) {
    if (!copyTargetFits(destination, offset)) return;
    const std::int64_t n = std::min<std::int64_t>(destination.count() - offset, static_cast<std::int64_t>(source.size()));
    auto* data = destination.mutableData<float>();
    if (destination.isContiguous()) {
        if (n > 0) std::memmove(data + offset, source.data(), static_cast<std::size_t>(n) * sizeof(float));
    } else if (n > 0) {
        // Padded rows: move each stretch that lies within one row as a block.
        const auto& shape = destination.shape();
        const std::int64_t rowLength = shape.empty() ? 1 : shape.back();
        const bool rowsDense = shape.empty() || destination.strides().back() == 1;
        std::int64_t done = 0;
        while (done < n) {
            const std::int64_t index = offset + done;
            const std::int64_t inRow = rowsDense ? std::min(rowLength - index % rowLength, n - done) : 1;
            std::memmove(data + destination.storageOffset(index), source.data() + done,
                         static_cast<std::size_t>(inRow) * sizeof(float));
            done += inRow;
        }
    }
    if (pad) zeroFrom(destination, offset + n);
}

MLMultiArrayPtr ANEMemoryOptimizer::createZeroCopyView(const MLMultiArrayPtr& source, const Shape& shape,
                                                       std::int64_t offset) {
    // A view without dimensions would still address one element, so it is refused like one
    // that reaches too far.
    if (shape.empty()) throw DiarizerError(DiarizerError::Case::invalidArrayBounds);
    for (auto d : shape) {
        if (d < 0) throw DiarizerError(DiarizerError::Case::invalidArrayBounds);
    }
    const Shape strides = ANEMemoryUtils::calculateOptimalStrides(shape);
    std::int64_t span = 0;
    std::int64_t end = 0;
    const std::int64_t sourceSpan = source->shape().empty() ? 0 : source->strides()[0] * source->shape()[0];
    if (offset < 0 || __builtin_mul_overflow(strides[0], shape[0], &span) || __builtin_add_overflow(offset, span, &end) ||
        end > sourceSpan) {
        throw DiarizerError(DiarizerError::Case::invalidArrayBounds);
    }
    auto* base = static_cast<std::byte*>(source->mutableDataPointer()) + static_cast<std::size_t>(offset) * source->elementSize();
    return std::make_shared<MLMultiArray>(base, shape, source->dataType(), strides, nullptr, source);
}

void prefetchToNeuralEngine(const MLMultiArray& array) {
    prefetchToNeuralEngine(platform::coreml::ModelOutput(array, "multi-array", "prefetched"));
}

namespace {
template <typename T>
void touchEnds(const platform::coreml::OutputValues<T>& values) {
    volatile T sink = values.flat(0);
    sink = values.flat(values.count() - 1);
    (void)sink;
}
}  // namespace

void prefetchToNeuralEngine(const platform::coreml::ModelOutput& output) {
    if (output.array().count() < 1) return;
    try {
        switch (output.dataType()) {
            case MLMultiArrayDataType::int32: touchEnds(output.values<std::int32_t>()); break;
            case MLMultiArrayDataType::float64: touchEnds(output.values<double>()); break;
            default: touchEnds(output.values<float>()); break;
        }
    } catch (const platform::coreml::ModelOutputError&) {
        // A hint: an array without its storage has nothing to bring in.
    }
}

}  // namespace vocalith
