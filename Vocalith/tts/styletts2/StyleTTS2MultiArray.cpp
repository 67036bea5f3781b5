#include "tts/styletts2/StyleTTS2MultiArray.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "coreml/ModelOutput.hpp"
#include "tts/styletts2/StyleTTS2Error.hpp"

namespace vocalith::StyleTTS2MultiArray {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using platform::coreml::MLMultiArrayPtr;

namespace {

void checkCount(std::size_t count, const std::vector<std::int64_t>& shape) {
    std::int64_t product = 1;
    for (auto d : shape) {
        if (d < 0) throw std::invalid_argument("negative dimension in " + platform::coreml::shapeText(shape));
        product *= d;
    }
    if (static_cast<std::size_t>(product) != count)
        throw std::invalid_argument(std::to_string(count) + " values do not fill shape " +
                                    platform::coreml::shapeText(shape));
}

}  // namespace

MLMultiArrayPtr makeFloat32(const std::vector<float>& values, const std::vector<std::int64_t>& shape) {
    checkCount(values.size(), shape);
    auto array = MLMultiArray::make(shape, MLMultiArrayDataType::float32);
    std::copy(values.begin(), values.end(), array->mutableData<float>());
    return array;
}

MLMultiArrayPtr makeInt32(const std::vector<std::int32_t>& values, const std::vector<std::int64_t>& shape) {
    checkCount(values.size(), shape);
    auto array = MLMultiArray::make(shape, MLMultiArrayDataType::int32);
    std::copy(values.begin(), values.end(), array->mutableData<std::int32_t>());
    return array;
}

std::vector<float> extractFloats(const MLMultiArray& array) {
    namespace cm = platform::coreml;
    try {
        return cm::ModelOutput(array, "StyleTTS2", "array").numberFloats();
    } catch (const cm::ModelOutputError& e) {
        throw StyleTTS2Error::invalidTensorShape("array", "a readable numeric array", e.what());
    }
}

std::vector<std::int64_t> shape(const MLMultiArray& array) { return array.shape(); }

}  // namespace vocalith::StyleTTS2MultiArray
