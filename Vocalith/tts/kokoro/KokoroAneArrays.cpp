#include "tts/kokoro/KokoroAneArrays.hpp"

#include <cstdlib>
#include <cstring>
#include <new>

#include "coreml/Float16.hpp"
#include "coreml/ModelOutput.hpp"
#include "tts/kokoro/KokoroAneError.hpp"

namespace vocalith::KokoroAneArrays {

namespace cm = platform::coreml;
using DT = cm::MLMultiArrayDataType;

namespace {

std::size_t sizeOf(DT type) {
    switch (type) {
        case DT::float16: return 2;
        case DT::float32:
        case DT::int32: return 4;
        case DT::float64: return 8;
    }
    return 0;
}

std::int64_t product(const Shape& shape) {
    std::int64_t n = 1;
    for (auto d : shape) n *= d;
    return n;
}

void floatsToHalves(const float* src, std::uint16_t* dst, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) dst[i] = cm::floatToHalf(src[i]);
}

// The source's elements in row-major order through the checked reader: an array handed over may be a
// stage output, so its shape, strides and element type are checked before anything is read.
std::vector<float> sourceValues(const cm::MLMultiArray& source) {
    try {
        return cm::ModelOutput(source, "KokoroAne", "array").numberFloats();
    } catch (const cm::ModelOutputError& e) {
        throw KokoroAneError::unexpectedOutputShape("arrays", "a readable array", e.what());
    }
}

MLMultiArrayPtr converted(const Shape& shape, const cm::MLMultiArray& source, DT type) {
    const auto values = sourceValues(source);
    auto out = makeArray(shape, type);
    const auto n = static_cast<std::size_t>(out->count());
    if (values.size() != n)
        throw KokoroAneError::unexpectedOutputShape("arrays", std::to_string(n) + " elements",
                                                    std::to_string(values.size()));
    if (n == 0) return out;
    if (type == DT::float16) {
        floatsToHalves(values.data(), out->mutableData<std::uint16_t>(), n);
    } else if (type == DT::float32) {
        std::memcpy(out->mutableDataPointer(), values.data(), n * sizeof(float));
    } else {
        for (std::size_t i = 0; i < n; ++i) out->setValue(static_cast<std::int64_t>(i), values[i]);
    }
    return out;
}

}  // namespace

MLMultiArrayPtr makeArray(const Shape& shape, DT dataType) {
    const std::size_t element = sizeOf(dataType);
    if (element == 0) return cm::MLMultiArray::make(shape, dataType);
    const std::size_t bytes = static_cast<std::size_t>(product(shape)) * element + slackBytes;
    const std::size_t rounded = (bytes + 63) / 64 * 64;
    void* memory = std::aligned_alloc(64, rounded);
    if (!memory) throw std::bad_alloc();
    std::memset(memory, 0, rounded);
    return std::make_shared<cm::MLMultiArray>(memory, shape, dataType, cm::MLMultiArray::denseStrides(shape),
                                              [](void* p) { std::free(p); });
}

MLMultiArrayPtr int32Array(const Shape& shape, const std::vector<std::int32_t>& values) {
    auto out = makeArray(shape, DT::int32);
    if (!values.empty()) std::memcpy(out->mutableDataPointer(), values.data(), values.size() * sizeof(std::int32_t));
    return out;
}

MLMultiArrayPtr float32Array(const Shape& shape, const std::vector<float>& values) {
    auto out = makeArray(shape, DT::float32);
    if (!values.empty()) std::memcpy(out->mutableDataPointer(), values.data(), values.size() * sizeof(float));
    return out;
}

MLMultiArrayPtr float16Array(const Shape& shape, const std::vector<float>& values) {
    auto out = makeArray(shape, DT::float16);
    floatsToHalves(values.data(), out->mutableData<std::uint16_t>(), values.size());
    return out;
}

MLMultiArrayPtr float32Array(const Shape& shape, const cm::MLMultiArray& source) {
    return converted(shape, source, DT::float32);
}

MLMultiArrayPtr float16Array(const Shape& shape, const cm::MLMultiArray& source) {
    return converted(shape, source, DT::float16);
}

std::vector<float> readFloats(const cm::MLMultiArray& array) { return sourceValues(array); }

bool isContiguous(const cm::MLMultiArray& array) {
    const auto& shape = array.shape();
    const auto& strides = array.strides();
    if (shape.size() != strides.size()) return false;
    std::int64_t expected = 1;
    for (std::size_t i = shape.size(); i-- > 0;) {
        if (shape[i] < 2) continue;
        if (strides[i] != expected) return false;
        expected *= shape[i];
    }
    return true;
}

}  // namespace vocalith::KokoroAneArrays
