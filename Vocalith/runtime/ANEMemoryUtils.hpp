#pragma once
// Arrays in the layout the Neural Engine prefers: 64-byte aligned buffers whose innermost rows
// are padded to 16 elements, views into them without copying, and conversions between them.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>

#include "coreml/MLMultiArray.hpp"
#include "coreml/ModelOutput.hpp"

namespace vocalith {

struct ANEMemoryUtils {
    ANEMemoryUtils() = delete;

    static constexpr std::size_t aneAlignment = 64;  // bytes
    static constexpr std::int64_t aneTileSize = 16;  // elements

    class ANEMemoryError : public std::runtime_error {
    public:
        enum class Case { allocationFailed, invalidShape, unsupportedDataType };
        explicit ANEMemoryError(Case errorCase);
        Case errorCase() const { return case_; }
        friend bool operator==(const ANEMemoryError& a, const ANEMemoryError& b) { return a.case_ == b.case_; }

    private:
        Case case_;
    };

    // A new array that owns a 64-byte aligned buffer of whole 64-byte blocks (at least one), with
    // the optimal strides; zero-filled when asked.
    static platform::coreml::MLMultiArrayPtr createAlignedArray(const platform::coreml::Shape& shape,
                                                                platform::coreml::MLMultiArrayDataType dataType,
                                                                bool zeroClear);

    // Innermost stride 1, the next one the innermost dimension rounded up to a tile, every
    // further one the stride inside it times the dimension inside it.
    static platform::coreml::Shape calculateOptimalStrides(const platform::coreml::Shape& shape);

    static std::size_t getElementSize(platform::coreml::MLMultiArrayDataType dataType);

    // Bytes createAlignedArray allocates for a shape and type; none when the size overflows.
    static std::optional<std::size_t> alignedByteCount(const platform::coreml::Shape& shape,
                                                       platform::coreml::MLMultiArrayDataType dataType);

    // A view over the source's memory from `offset` elements on, with the given strides or the
    // optimal ones. It frees nothing, but keeps the source alive. Throws invalidShape when the
    // view would reach past the source's storage.
    static platform::coreml::MLMultiArrayPtr createZeroCopyView(
        const platform::coreml::MLMultiArrayPtr& source, std::int64_t offset, const platform::coreml::Shape& shape,
        const std::optional<platform::coreml::Shape>& strides = std::nullopt);

    // A new aligned float16 array with the source's shape and values (placed by logical index).
    // Throws unsupportedDataType unless the source is float32.
    static platform::coreml::MLMultiArrayPtr convertToFloat16(const platform::coreml::MLMultiArray& source);
    // The same from a model's output, read through the checked reader (its refusal passes on).
    static platform::coreml::MLMultiArrayPtr convertToFloat16(const platform::coreml::ModelOutput& source);

    // Copies one array into another of the same shape and type whose innermost strides are 1:
    // one block copy when the strides agree, row by row otherwise. Arrays that break these
    // conditions are left untouched.
    static void strideAwareCopy(const platform::coreml::MLMultiArray& source, platform::coreml::MLMultiArray& destination);
    static void strideAwareCopy(const platform::coreml::ModelOutput& source, platform::coreml::MLMultiArray& destination);
};

}  // namespace vocalith
