#pragma once
// The multi-arrays the Kokoro stages exchange: dense, 64-byte aligned, zero-filled, with zeroed
// slack after the data, and the conversions between them.
#include <cstdint>
#include <vector>

#include "coreml/MLMultiArray.hpp"

namespace vocalith::KokoroAneArrays {

using platform::coreml::MLMultiArrayPtr;
using platform::coreml::Shape;

// Bytes of zeroed slack after the data of every array made here.
inline constexpr std::size_t slackBytes = 16384;

MLMultiArrayPtr makeArray(const Shape& shape, platform::coreml::MLMultiArrayDataType dataType);
MLMultiArrayPtr int32Array(const Shape& shape, const std::vector<std::int32_t>& values);
MLMultiArrayPtr float32Array(const Shape& shape, const std::vector<float>& values);
MLMultiArrayPtr float16Array(const Shape& shape, const std::vector<float>& values);
// A new dense array of the given type holding the source's elements (callers pass its own shape).
MLMultiArrayPtr float32Array(const Shape& shape, const platform::coreml::MLMultiArray& source);
MLMultiArrayPtr float16Array(const Shape& shape, const platform::coreml::MLMultiArray& source);
std::vector<float> readFloats(const platform::coreml::MLMultiArray& array);

// Dense row-major strides, ignoring dimensions of size 0 or 1.
bool isContiguous(const platform::coreml::MLMultiArray& array);

}  // namespace vocalith::KokoroAneArrays
