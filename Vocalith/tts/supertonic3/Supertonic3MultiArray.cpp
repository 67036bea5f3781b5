#include "tts/supertonic3/Supertonic3MultiArray.hpp"

#include <algorithm>

#include "coreml/ModelOutput.hpp"
#include "tts/supertonic3/Supertonic3Error.hpp"

namespace vocalith::Supertonic3MultiArray {

namespace cm = platform::coreml;

namespace {
template <typename T>
cm::MLMultiArrayPtr make(const std::vector<T>& values, const std::vector<std::int64_t>& shape,
                         cm::MLMultiArrayDataType type, const char* stage) {
    std::int64_t required = 1;
    bool negative = false;
    for (auto d : shape) {
        if (d < 0) negative = true;
        required *= d;
    }
    if (negative || required != static_cast<std::int64_t>(values.size())) {
        throw Supertonic3Error::invalidTensorShape(
            stage, std::to_string(required) + " (shape " + Supertonic3Error::listText(shape) + ")",
            std::to_string(values.size()));
    }
    auto array = cm::MLMultiArray::make(cm::Shape(shape.begin(), shape.end()), type);
    std::copy(values.begin(), values.end(), array->template mutableData<T>());
    return array;
}
}  // namespace

cm::MLMultiArrayPtr makeFloat32(const std::vector<float>& values, const std::vector<std::int64_t>& shape) {
    return make(values, shape, cm::MLMultiArrayDataType::float32, "makeFloat32");
}

cm::MLMultiArrayPtr makeInt32(const std::vector<std::int32_t>& values, const std::vector<std::int64_t>& shape) {
    return make(values, shape, cm::MLMultiArrayDataType::int32, "makeInt32");
}

std::vector<float> extractFloats(const cm::MLMultiArray& array) {
    try {
        return cm::ModelOutput(array, "Supertonic3", "array").numberFloats();
    } catch (const cm::ModelOutputError& e) {
        throw Supertonic3Error::invalidTensorShape("extractFloats", "a readable numeric array", e.what());
    }
}

}  // namespace vocalith::Supertonic3MultiArray
