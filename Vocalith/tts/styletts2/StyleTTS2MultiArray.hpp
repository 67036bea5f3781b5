#pragma once
// Flat row-major arrays in and out of model tensors.
#include <cstdint>
#include <vector>

#include "coreml/MLMultiArray.hpp"

namespace vocalith::StyleTTS2MultiArray {

// The shape's product must equal the value count (an empty shape holds one value); otherwise
// std::invalid_argument.
platform::coreml::MLMultiArrayPtr makeFloat32(const std::vector<float>& values, const std::vector<std::int64_t>& shape);
platform::coreml::MLMultiArrayPtr makeInt32(const std::vector<std::int32_t>& values,
                                            const std::vector<std::int64_t>& shape);
// Every element as Float, in row-major order.
std::vector<float> extractFloats(const platform::coreml::MLMultiArray& array);
std::vector<std::int64_t> shape(const platform::coreml::MLMultiArray& array);

}  // namespace vocalith::StyleTTS2MultiArray
