#include "tts/kokoro/KokoroAneArrays.hpp"

#include <cstdlib>
#include <cstring>
#include <new>

#include "accelerate/vImage.hpp"
#include "coreml/Float16.hpp"

namespace vocalith::KokoroAneArrays {

namespace cm = platform::coreml;
namespace acc = platform::accelerate;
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

void halvesToFloats(const std::uint16_t* src, float* dst, std::size_t n) {
    if (n == 0) return;
    acc::vImage_Buffer in{const_cast<std::uint16_t*>(src), 1, n, n * 2};
    acc::vImage_Buffer out{dst, 1, n, n * 4};
    if (acc::vImageConvert_Planar16FtoPlanarF(&in, &out, 0) != acc::kvImageNoError)
        for (std::size_t i = 0; i < n; ++i) dst[i] = cm::halfToFloat(src[i]);
}

void floatsToHalves(const float* src, std::uint16_t* dst, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) dst[i] = cm::floatToHalf(src[i]);
}

void genericCopy(const cm::MLMultiArray& source, cm::MLMultiArray& destination, std::int64_t count) {
    for (std::int64_t i = 0; i < count; ++i) destination.setValue(i, static_cast<float>(source.value(i)));
}

MLMultiArrayPtr converted(const Shape& shape, const cm::MLMultiArray& source, DT type) {
    auto out = makeArray(shape, type);
    const std::int64_t n = out->count();
    if (isContiguous(source) && source.count() == n) {
        if (source.dataType() == type) {
            std::memcpy(out->dataPointer(), source.dataPointer(), static_cast<std::size_t>(n) * sizeOf(type));
            return out;
        }
        if (source.dataType() == DT::float32 && type == DT::float16) {
            floatsToHalves(source.data<float>(), out->data<std::uint16_t>(), static_cast<std::size_t>(n));
            return out;
        }
        if (source.dataType() == DT::float16 && type == DT::float32) {
            halvesToFloats(source.data<std::uint16_t>(), out->data<float>(), static_cast<std::size_t>(n));
            return out;
        }
    }
    genericCopy(source, *out, n);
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
    if (!values.empty()) std::memcpy(out->dataPointer(), values.data(), values.size() * sizeof(std::int32_t));
    return out;
}

MLMultiArrayPtr float32Array(const Shape& shape, const std::vector<float>& values) {
    auto out = makeArray(shape, DT::float32);
    if (!values.empty()) std::memcpy(out->dataPointer(), values.data(), values.size() * sizeof(float));
    return out;
}

MLMultiArrayPtr float16Array(const Shape& shape, const std::vector<float>& values) {
    auto out = makeArray(shape, DT::float16);
    floatsToHalves(values.data(), out->data<std::uint16_t>(), values.size());
    return out;
}

MLMultiArrayPtr float32Array(const Shape& shape, const cm::MLMultiArray& source) {
    return converted(shape, source, DT::float32);
}

MLMultiArrayPtr float16Array(const Shape& shape, const cm::MLMultiArray& source) {
    return converted(shape, source, DT::float16);
}

std::vector<float> readFloats(const cm::MLMultiArray& array) {
    const auto n = static_cast<std::size_t>(array.count());
    std::vector<float> out(n);
    if (isContiguous(array) && array.dataType() == DT::float32) {
        std::memcpy(out.data(), array.dataPointer(), n * sizeof(float));
    } else if (isContiguous(array) && array.dataType() == DT::float16) {
        halvesToFloats(array.data<std::uint16_t>(), out.data(), n);
    } else {
        for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<float>(array.value(static_cast<std::int64_t>(i)));
    }
    return out;
}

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
