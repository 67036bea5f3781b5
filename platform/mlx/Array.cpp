#include "mlx/Array.hpp"

#include "mlx/Memory.hpp"

#include "coreml/Float16.hpp"

#include <bit>
#include <cmath>
#include <cstring>
#include <numeric>

namespace platform::mlx {

std::size_t itemSize(Dtype t) {
    switch (t) {
        case Dtype::boolean:
        case Dtype::uint8: return 1;
        case Dtype::float16:
        case Dtype::bfloat16: return 2;
        case Dtype::int32:
        case Dtype::uint32:
        case Dtype::float32: return 4;
        case Dtype::int64:
        case Dtype::complex64: return 8;
    }
    return 4;
}

bool isFloating(Dtype t) {
    return t == Dtype::float16 || t == Dtype::bfloat16 || t == Dtype::float32 || t == Dtype::complex64;
}

const char* dtypeName(Dtype t) {
    switch (t) {
        case Dtype::boolean: return "bool";
        case Dtype::uint8: return "uint8";
        case Dtype::int32: return "int32";
        case Dtype::uint32: return "uint32";
        case Dtype::int64: return "int64";
        case Dtype::float16: return "float16";
        case Dtype::bfloat16: return "bfloat16";
        case Dtype::float32: return "float32";
        case Dtype::complex64: return "complex64";
    }
    return "?";
}

Dtype promote(Dtype a, Dtype b) {
    if (a == b) return a;
    if (a == Dtype::complex64 || b == Dtype::complex64) return Dtype::complex64;
    const bool fa = isFloating(a), fb = isFloating(b);
    if (fa && fb) return Dtype::float32;  // float16 with bfloat16, or either with float32
    if (fa) return a;
    if (fb) return b;
    if (a == Dtype::boolean) return b;
    if (b == Dtype::boolean) return a;
    if (a == Dtype::int64 || b == Dtype::int64) return Dtype::int64;
    return Dtype::int32;
}

std::string shapeString(const Shape& shape) {
    std::string s = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) s += (i ? ", " : "") + std::to_string(shape[i]);
    return s + "]";
}

float bfloat16ToFloat(std::uint16_t v) { return std::bit_cast<float>(static_cast<std::uint32_t>(v) << 16); }

std::uint16_t floatToBfloat16(float v) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(v);
    if (std::isnan(v)) return static_cast<std::uint16_t>((bits >> 16) | 0x40);
    const std::uint32_t rounding = 0x7FFF + ((bits >> 16) & 1);  // round to nearest even
    return static_cast<std::uint16_t>((bits + rounding) >> 16);
}

// Not _Float16: clang before 15 has no such type on x86-64.
float float16ToFloat(std::uint16_t v) { return platform::coreml::halfToFloat(v); }
std::uint16_t floatToFloat16(float v) { return platform::coreml::floatToHalf(v); }

namespace {

std::size_t elementCount(const Shape& shape) {
    std::size_t n = 1;
    for (int d : shape) {
        if (d < 0) throw Error("negative dimension in shape " + shapeString(shape));
        n *= static_cast<std::size_t>(d);
    }
    return n;
}

void storeFloats(std::uint8_t* out, const float* in, std::size_t n, Dtype t) {
    switch (t) {
        case Dtype::float32:
            if (n > 0) std::memcpy(out, in, n * 4);  // an empty array may have no buffer address
            break;
        case Dtype::bfloat16: {
            auto* o = reinterpret_cast<std::uint16_t*>(out);
            for (std::size_t i = 0; i < n; ++i) o[i] = floatToBfloat16(in[i]);
            break;
        }
        case Dtype::float16: {
            auto* o = reinterpret_cast<std::uint16_t*>(out);
            for (std::size_t i = 0; i < n; ++i) o[i] = floatToFloat16(in[i]);
            break;
        }
        case Dtype::int32: {
            auto* o = reinterpret_cast<std::int32_t*>(out);
            for (std::size_t i = 0; i < n; ++i) o[i] = static_cast<std::int32_t>(in[i]);
            break;
        }
        case Dtype::uint32: {
            auto* o = reinterpret_cast<std::uint32_t*>(out);
            for (std::size_t i = 0; i < n; ++i) o[i] = static_cast<std::uint32_t>(in[i]);
            break;
        }
        case Dtype::int64: {
            auto* o = reinterpret_cast<std::int64_t*>(out);
            for (std::size_t i = 0; i < n; ++i) o[i] = static_cast<std::int64_t>(in[i]);
            break;
        }
        case Dtype::boolean:
        case Dtype::uint8:
            for (std::size_t i = 0; i < n; ++i)
                out[i] = t == Dtype::boolean ? (in[i] != 0.0f) : static_cast<std::uint8_t>(in[i]);
            break;
        case Dtype::complex64: {
            auto* o = reinterpret_cast<float*>(out);
            for (std::size_t i = 0; i < n; ++i) {
                o[2 * i] = in[i];
                o[2 * i + 1] = 0.0f;
            }
            break;
        }
    }
}

}  // namespace

Array::Array() : Array(Shape{0}, Dtype::float32) {}

Array::Array(Shape shape, Dtype dtype) : shape_(std::move(shape)), dtype_(dtype), size_(elementCount(shape_)) {
    detail::ensureCachePolicy();
    buffer_ = std::make_shared<std::vector<std::uint8_t>>(size_ * itemSize(dtype));
}

Array Array::declared(Shape shape, Dtype dtype) {
    Array a;
    a.shape_ = std::move(shape);
    a.dtype_ = dtype;
    a.size_ = elementCount(a.shape_);
    a.buffer_.reset();
    return a;
}

void Array::throwNoStorage() const { throw Error("array of shape " + shapeString(shape_) + " has no values (a parameter never loaded)"); }

Array::Array(Shape shape, Dtype dtype, std::shared_ptr<std::vector<std::uint8_t>> buffer)
    : shape_(std::move(shape)), dtype_(dtype), size_(elementCount(shape_)), buffer_(std::move(buffer)) {
    if (!buffer_ || buffer_->size() < size_ * itemSize(dtype_))
        throw Error("buffer too small for shape " + shapeString(shape_));
}

Array Array::fromFloats(std::span<const float> values, Shape shape, Dtype dtype) {
    Array a(std::move(shape), dtype);
    if (a.size() != values.size())
        throw Error(std::to_string(values.size()) + " values do not fill shape " + shapeString(a.shape()));
    storeFloats(a.buffer_->data(), values.data(), values.size(), dtype);
    return a;
}

Array Array::fromFloats(std::initializer_list<float> values, Shape shape, Dtype dtype) {
    return fromFloats(std::span<const float>(values.begin(), values.size()), std::move(shape), dtype);
}

Array Array::fromInts(std::span<const std::int32_t> values, Shape shape) {
    Array a(std::move(shape), Dtype::int32);
    if (a.size() != values.size())
        throw Error(std::to_string(values.size()) + " values do not fill shape " + shapeString(a.shape()));
    if (!values.empty()) std::memcpy(a.buffer_->data(), values.data(), values.size() * 4);
    return a;
}

Array Array::fromInts(std::initializer_list<std::int32_t> values, Shape shape) {
    return fromInts(std::span<const std::int32_t>(values.begin(), values.size()), std::move(shape));
}

Array Array::scalar(float value, Dtype dtype) { return fromFloats({value}, {}, dtype); }

int Array::shape(int axis) const {
    const int n = ndim();
    const int a = axis < 0 ? axis + n : axis;
    if (a < 0 || a >= n) throw Error("axis " + std::to_string(axis) + " out of range for " + shapeString(shape_));
    return shape_[static_cast<std::size_t>(a)];
}

std::vector<float> Array::toFloats() const {
    std::vector<float> out(size_);
    const std::uint8_t* p = storage();
    switch (dtype_) {
        case Dtype::float32: if (size_ > 0) std::memcpy(out.data(), p, size_ * 4); break;
        case Dtype::bfloat16:
            for (std::size_t i = 0; i < size_; ++i) out[i] = bfloat16ToFloat(reinterpret_cast<const std::uint16_t*>(p)[i]);
            break;
        case Dtype::float16:
            for (std::size_t i = 0; i < size_; ++i) out[i] = float16ToFloat(reinterpret_cast<const std::uint16_t*>(p)[i]);
            break;
        case Dtype::int32:
            for (std::size_t i = 0; i < size_; ++i) out[i] = static_cast<float>(reinterpret_cast<const std::int32_t*>(p)[i]);
            break;
        case Dtype::uint32:
            for (std::size_t i = 0; i < size_; ++i) out[i] = static_cast<float>(reinterpret_cast<const std::uint32_t*>(p)[i]);
            break;
        case Dtype::int64:
            for (std::size_t i = 0; i < size_; ++i) out[i] = static_cast<float>(reinterpret_cast<const std::int64_t*>(p)[i]);
            break;
        case Dtype::boolean:
        case Dtype::uint8:
            for (std::size_t i = 0; i < size_; ++i) out[i] = static_cast<float>(p[i]);
            break;
        case Dtype::complex64:
            for (std::size_t i = 0; i < size_; ++i) out[i] = reinterpret_cast<const float*>(p)[2 * i];
            break;
    }
    return out;
}

std::vector<std::int32_t> Array::toInts() const {
    std::vector<std::int32_t> out(size_);
    const std::uint8_t* p = storage();
    switch (dtype_) {
        case Dtype::int32: if (size_ > 0) std::memcpy(out.data(), p, size_ * 4); break;
        case Dtype::uint32:
            for (std::size_t i = 0; i < size_; ++i) out[i] = static_cast<std::int32_t>(reinterpret_cast<const std::uint32_t*>(p)[i]);
            break;
        case Dtype::int64:
            for (std::size_t i = 0; i < size_; ++i) out[i] = static_cast<std::int32_t>(reinterpret_cast<const std::int64_t*>(p)[i]);
            break;
        case Dtype::boolean:
        case Dtype::uint8:
            for (std::size_t i = 0; i < size_; ++i) out[i] = p[i];
            break;
        default: {
            const std::vector<float> f = toFloats();
            for (std::size_t i = 0; i < size_; ++i) out[i] = static_cast<std::int32_t>(f[i]);
        }
    }
    return out;
}

float Array::item() const {
    if (size_ != 1) throw Error("item() of an array of shape " + shapeString(shape_));
    return toFloats()[0];
}

std::int32_t Array::itemInt() const {
    if (size_ != 1) throw Error("item() of an array of shape " + shapeString(shape_));
    return toInts()[0];
}

Array Array::reshape(Shape shape) const {
    int infer = -1;
    std::size_t known = 1;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (shape[i] == -1) {
            if (infer >= 0) throw Error("reshape with more than one -1");
            infer = static_cast<int>(i);
        } else if (shape[i] < 0) {
            throw Error("reshape to negative dimension");
        } else {
            known *= static_cast<std::size_t>(shape[i]);
        }
    }
    if (infer >= 0) {
        if (known == 0 || size_ % known != 0)
            throw Error("cannot reshape " + shapeString(shape_) + " to " + shapeString(shape));
        shape[static_cast<std::size_t>(infer)] = static_cast<int>(size_ / known);
    }
    if (elementCount(shape) != size_) throw Error("cannot reshape " + shapeString(shape_) + " to " + shapeString(shape));
    if (!buffer_) return declared(std::move(shape), dtype_);
    return Array(std::move(shape), dtype_, buffer_);
}

FloatData::FloatData(const Array& a) : size_(a.size()) {
    if (a.dtype() == Dtype::float32) {
        ptr_ = a.data<float>();
    } else {
        copy_ = a.toFloats();
        ptr_ = copy_.data();
    }
}

}  // namespace platform::mlx
