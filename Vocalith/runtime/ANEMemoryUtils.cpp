#include "runtime/ANEMemoryUtils.hpp"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "coreml/Float16.hpp"
#include "coreml/MLModelError.hpp"

namespace vocalith {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using platform::coreml::MLMultiArrayPtr;
using platform::coreml::ModelOutput;
using platform::coreml::Shape;

namespace {

bool checkedMul(std::size_t a, std::size_t b, std::size_t& out) { return !__builtin_mul_overflow(a, b, &out); }

// Elements an array of this shape and these strides spans: first stride x first dimension, or
// the furthest element reached when the strides are not outermost-first.
std::optional<std::size_t> spanOf(const Shape& shape, const Shape& strides) {
    if (shape.empty()) return 0;
    std::size_t span = 0;
    if (!checkedMul(static_cast<std::size_t>(strides[0]), static_cast<std::size_t>(shape[0]), span)) return std::nullopt;
    std::size_t extent = 1;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (shape[i] == 0) return std::size_t{0};
        std::size_t reach = 0;
        if (!checkedMul(static_cast<std::size_t>(shape[i] - 1), static_cast<std::size_t>(strides[i]), reach) ||
            __builtin_add_overflow(extent, reach, &extent)) {
            return std::nullopt;
        }
    }
    return std::max(span, extent);
}

// Visits every row (innermost dimension) of a shape: its first linear index.
template <typename F>
void forEachRowStart(std::int64_t count, std::int64_t rowLength, F&& visit) {
    if (rowLength <= 0) return;
    for (std::int64_t start = 0; start < count; start += rowLength) visit(start);
}

}  // namespace

ANEMemoryUtils::ANEMemoryError::ANEMemoryError(Case errorCase)
    : std::runtime_error("The operation couldn\u2019t be completed. (Vocalith.ANEMemoryUtils.ANEMemoryError error " +
                         std::to_string(static_cast<int>(errorCase)) + ".)"),
      case_(errorCase) {}

Shape ANEMemoryUtils::calculateOptimalStrides(const Shape& shape) {
    Shape strides(shape.size(), 1);
    if (shape.size() < 2) return strides;
    const std::size_t last = shape.size() - 1;
    strides[last - 1] = (shape[last] + aneTileSize - 1) / aneTileSize * aneTileSize;
    for (std::size_t i = last - 1; i-- > 0;) strides[i] = strides[i + 1] * shape[i + 1];
    return strides;
}

std::size_t ANEMemoryUtils::getElementSize(MLMultiArrayDataType dataType) {
    switch (dataType) {
        case MLMultiArrayDataType::float16: return 2;
        case MLMultiArrayDataType::float64: return 8;
        default: return 4;
    }
}

std::optional<std::size_t> ANEMemoryUtils::alignedByteCount(const Shape& shape, MLMultiArrayDataType dataType) {
    for (auto d : shape) {
        if (d < 0) return std::nullopt;
    }
    const Shape strides = calculateOptimalStrides(shape);
    std::size_t span = 0;
    if (!shape.empty() && !checkedMul(static_cast<std::size_t>(strides[0]), static_cast<std::size_t>(shape[0]), span)) {
        return std::nullopt;
    }
    std::size_t bytes = 0;
    if (!checkedMul(span, getElementSize(dataType), bytes) || bytes > SIZE_MAX - aneAlignment) return std::nullopt;
    bytes = (bytes + aneAlignment - 1) / aneAlignment * aneAlignment;
    return std::max(bytes, aneAlignment);
}

MLMultiArrayPtr ANEMemoryUtils::createAlignedArray(const Shape& shape, MLMultiArrayDataType dataType, bool zeroClear) {
    for (auto d : shape) {
        if (d < 0) throw ANEMemoryError(ANEMemoryError::Case::invalidShape);
    }
    const auto bytes = alignedByteCount(shape, dataType);
    if (!bytes) throw ANEMemoryError(ANEMemoryError::Case::allocationFailed);
    void* memory = nullptr;
    if (::posix_memalign(&memory, aneAlignment, *bytes) != 0 || !memory) {
        throw ANEMemoryError(ANEMemoryError::Case::allocationFailed);
    }
    if (zeroClear) std::memset(memory, 0, *bytes);
    try {
        return std::make_shared<MLMultiArray>(memory, shape, dataType, calculateOptimalStrides(shape),
                                              [](void* p) { std::free(p); });
    } catch (...) {
        std::free(memory);
        throw;
    }
}

MLMultiArrayPtr ANEMemoryUtils::createZeroCopyView(const MLMultiArrayPtr& source, std::int64_t offset, const Shape& shape,
                                                   const std::optional<Shape>& strides) {
    const Shape viewStrides = strides ? *strides : calculateOptimalStrides(shape);
    if (shape.empty() || viewStrides.size() != shape.size()) throw ANEMemoryError(ANEMemoryError::Case::invalidShape);
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (shape[i] < 0 || viewStrides[i] < 0) throw ANEMemoryError(ANEMemoryError::Case::invalidShape);
    }
    const std::size_t es = getElementSize(source->dataType());
    const auto viewSpan = spanOf(shape, viewStrides);
    const std::size_t sourceSpan =
        source->shape().empty() ? 0 : static_cast<std::size_t>(source->strides()[0] * source->shape()[0]);
    // Compared in bytes; a negative offset or a view reaching past the source is refused.
    if (offset < 0 || !viewSpan ||
        static_cast<std::size_t>(offset) * es + *viewSpan * es > sourceSpan * es) {
        throw ANEMemoryError(ANEMemoryError::Case::invalidShape);
    }
    auto* base = static_cast<std::byte*>(source->mutableDataPointer()) + static_cast<std::size_t>(offset) * es;
    return std::make_shared<MLMultiArray>(base, shape, source->dataType(), viewStrides, nullptr, source);
}

MLMultiArrayPtr ANEMemoryUtils::convertToFloat16(const MLMultiArray& source) {
    return convertToFloat16(ModelOutput(source, "multi-array", "source"));
}

MLMultiArrayPtr ANEMemoryUtils::convertToFloat16(const ModelOutput& output) {
    const MLMultiArray& source = output.array();
    if (source.dataType() != MLMultiArrayDataType::float32) {
        throw ANEMemoryError(ANEMemoryError::Case::unsupportedDataType);
    }
    const auto values = output.values<float>();
    auto result = createAlignedArray(source.shape(), MLMultiArrayDataType::float16, false);
    const float* src = values.storage().data();
    auto* dst = result->mutableData<std::uint16_t>();
    const std::int64_t count = source.count();
    if (count == 0) return result;
    if (source.shape().empty()) {
        dst[0] = platform::coreml::floatToHalf(values.flat(0));
        return result;
    }
    // Row by row, each row placed where its logical index lives in either layout.
    const std::int64_t rowLength = source.shape().back();
    const bool sourceRowsDense = source.strides().back() == 1;
    forEachRowStart(count, rowLength, [&](std::int64_t start) {
        const std::int64_t to = result->storageOffset(start);
        if (sourceRowsDense) {
            const float* row = src + source.storageOffset(start);
            for (std::int64_t i = 0; i < rowLength; ++i) dst[to + i] = platform::coreml::floatToHalf(row[i]);
        } else {
            for (std::int64_t i = 0; i < rowLength; ++i) dst[to + i] = platform::coreml::floatToHalf(values.flat(start + i));
        }
    });
    return result;
}

void ANEMemoryUtils::strideAwareCopy(const MLMultiArray& source, MLMultiArray& destination) {
    strideAwareCopy(ModelOutput(source, "multi-array", "source"), destination);
}

void ANEMemoryUtils::strideAwareCopy(const ModelOutput& output, MLMultiArray& destination) {
    const MLMultiArray& source = output.array();
    const Shape& shape = source.shape();
    if (shape.empty()) return;
    const Shape& srcStrides = source.strides();
    const Shape& dstStrides = destination.strides();
    if (destination.shape() != shape || destination.dataType() != source.dataType() || srcStrides.back() != 1 ||
        dstStrides.back() != 1) {
        return;  // the caller broke the preconditions: copy nothing rather than the wrong bytes
    }
    // The source's own storage through the reader's typed view; half bits have none, so those go
    // element by element (a half survives the trip through float unchanged).
    const std::byte* src = nullptr;
    switch (source.dataType()) {
        case MLMultiArrayDataType::float32: src = reinterpret_cast<const std::byte*>(output.values<float>().storage().data()); break;
        case MLMultiArrayDataType::float64: src = reinterpret_cast<const std::byte*>(output.values<double>().storage().data()); break;
        case MLMultiArrayDataType::int32: src = reinterpret_cast<const std::byte*>(output.values<std::int32_t>().storage().data()); break;
        case MLMultiArrayDataType::float16: {
            const auto values = output.values<float>();
            for (std::int64_t i = 0; i < values.count(); ++i) destination.setValue(i, values.flat(i));
            return;
        }
    }
    if (source.count() == 0) return;
    const std::size_t es = getElementSize(source.dataType());
    auto* dst = static_cast<std::byte*>(destination.mutableDataPointer());
    if (srcStrides == dstStrides) {
        std::memcpy(dst, src, static_cast<std::size_t>(srcStrides[0] * shape[0]) * es);
        return;
    }
    const std::size_t rowBytes = static_cast<std::size_t>(shape.back()) * es;
    if (shape.size() == 1) {
        std::memcpy(dst, src, rowBytes);
        return;
    }
    const std::size_t outer = shape.size() - 1;
    std::int64_t rows = 1;
    for (std::size_t d = 0; d < outer; ++d) rows *= shape[d];
    std::vector<std::int64_t> index(outer, 0);
    for (std::int64_t r = 0; r < rows; ++r) {
        std::int64_t srcOffset = 0;
        std::int64_t dstOffset = 0;
        for (std::size_t d = 0; d < outer; ++d) {
            srcOffset += index[d] * srcStrides[d];
            dstOffset += index[d] * dstStrides[d];
        }
        std::memcpy(dst + static_cast<std::size_t>(dstOffset) * es, src + static_cast<std::size_t>(srcOffset) * es, rowBytes);
        for (std::size_t d = outer; d-- > 0;) {
            if (++index[d] < shape[d]) break;
            index[d] = 0;
        }
    }
}

}  // namespace vocalith
