#pragma once
// Building and reading the engine's tensors.
#include <cstdint>
#include <vector>

#include "coreml/MLMultiArray.hpp"

namespace vocalith::Supertonic3MultiArray {

// Throw Supertonic3Error invalidTensorShape when the count does not fit the shape (an empty shape
// holds one value); platform errors pass through.
platform::coreml::MLMultiArrayPtr makeFloat32(const std::vector<float>& values,
                                              const std::vector<std::int64_t>& shape);
platform::coreml::MLMultiArrayPtr makeInt32(const std::vector<std::int32_t>& values,
                                            const std::vector<std::int64_t>& shape);

// Every element as float, in row-major order.
std::vector<float> extractFloats(const platform::coreml::MLMultiArray& array);

}  // namespace vocalith::Supertonic3MultiArray
