#include "coreml/MLMultiArray.hpp"

#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "coreml/Float16.hpp"
#include "coreml/MLModelError.hpp"

namespace platform::coreml {

std::string shapeText(const Shape& shape) {
    std::string s = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (i) s += ", ";
        s += std::to_string(shape[i]);
    }
    return s + "]";
}

namespace {

constexpr std::size_t kOwnedAlignment = 64;

// Visits the storage offset of every row (innermost dimension) in row-major order.
template <typename F>
void forEachRow(const Shape& shape, const Shape& strides, F&& visit) {
    const std::size_t rank = shape.size();
    if (rank == 0) {
        visit(std::int64_t{0});
        return;
    }
    for (auto d : shape) {
        if (d == 0) return;
    }
    std::vector<std::int64_t> index(rank - 1, 0);
    while (true) {
        std::int64_t offset = 0;
        for (std::size_t d = 0; d + 1 < rank; ++d) offset += index[d] * strides[d];
        visit(offset);
        std::size_t d = rank - 1;
        while (d > 0) {
            --d;
            if (++index[d] < shape[d]) break;
            index[d] = 0;
            if (d == 0) return;
        }
        if (rank == 1) return;
    }
}

}  // namespace

Shape MLMultiArray::denseStrides(const Shape& shape) {
    Shape strides(shape.size(), 1);
    std::int64_t running = 1;
    for (std::size_t i = shape.size(); i-- > 0;) {
        strides[i] = running;
        running *= shape[i] > 0 ? shape[i] : 1;
    }
    return strides;
}

MLMultiArray::MLMultiArray(Shape shape, MLMultiArrayDataType dataType)
    : shape_(std::move(shape)), strides_(denseStrides(shape_)), dataType_(dataType) {
    validate();
    const std::size_t bytes = std::max<std::size_t>(storageByteCount(), kOwnedAlignment);
    data_ = ::operator new(bytes, std::align_val_t(kOwnedAlignment), std::nothrow);
    if (!data_) throw MLModelError(MLModelError::Code::generic, "could not allocate " + std::to_string(bytes) + " bytes");
    std::memset(data_, 0, bytes);
    ownsBuffer_ = true;
}

MLMultiArray::MLMultiArray(void* dataPointer, Shape shape, MLMultiArrayDataType dataType, Shape strides,
                           Deallocator deallocator, std::shared_ptr<const void> keepAlive)
    : data_(dataPointer),
      shape_(std::move(shape)),
      strides_(std::move(strides)),
      dataType_(dataType),
      deallocator_(std::move(deallocator)),
      keepAlive_(std::move(keepAlive)) {
    if (strides_.size() != shape_.size()) {
        throw MLModelError(MLModelError::Code::parameters,
                           "strides " + shapeText(strides_) + " do not match the rank of shape " + shapeText(shape_));
    }
    validate();
    if (!data_ && storageElements_ > 0) {
        throw MLModelError(MLModelError::Code::parameters, "null data pointer for a non-empty array");
    }
}

MLMultiArray::~MLMultiArray() {
    if (ownsBuffer_) {
        ::operator delete(data_, std::align_val_t(kOwnedAlignment));
    } else if (deallocator_) {
        deallocator_(data_);
    }
}

void MLMultiArray::validate() {
    if (!dataTypeFromRawValue(rawValue(dataType_))) {
        throw MLModelError(MLModelError::Code::parameters, "unknown multi-array data type " + std::to_string(rawValue(dataType_)));
    }
    count_ = 1;
    storageElements_ = shape_.empty() ? 1 : 0;
    bool empty = false;
    for (std::size_t i = 0; i < shape_.size(); ++i) {
        if (shape_[i] < 0) throw MLModelError(MLModelError::Code::parameters, "negative dimension in shape " + shapeText(shape_));
        if (strides_[i] < 0) throw MLModelError(MLModelError::Code::parameters, "negative stride in " + shapeText(strides_));
        std::int64_t reach = 0;
        if (__builtin_mul_overflow(count_, shape_[i], &count_) || __builtin_mul_overflow(strides_[i], shape_[i], &reach) ||
            reach > std::numeric_limits<std::int64_t>::max() / 8) {
            throw MLModelError(MLModelError::Code::parameters, "shape " + shapeText(shape_) + " is too large");
        }
        if (shape_[i] == 0) empty = true;
        storageElements_ = std::max(storageElements_, reach);
    }
    if (empty) storageElements_ = 0;
}

bool MLMultiArray::isContiguous() const {
    // The dense strides, worked out in place: this is asked on every read of an output.
    std::int64_t dense = 1;
    for (std::size_t i = shape_.size(); i-- > 0;) {
        if (shape_[i] > 1 && strides_[i] != dense) return false;
        dense *= shape_[i] > 0 ? shape_[i] : 1;
    }
    return true;
}

void MLMultiArray::checkType(MLMultiArrayDataType wanted) const {
    if (wanted != dataType_) {
        throw std::logic_error("multi-array of " + std::string(dataTypeName(dataType_)) + " accessed as " +
                               std::string(dataTypeName(wanted)));
    }
}

std::int64_t MLMultiArray::storageOffset(std::int64_t linearIndex) const {
    if (linearIndex < 0 || linearIndex >= count_) {
        throw std::out_of_range("index " + std::to_string(linearIndex) + " out of range for " + std::to_string(count_) +
                                " elements");
    }
    std::int64_t offset = 0;
    for (std::size_t d = shape_.size(); d-- > 0;) {
        offset += (linearIndex % shape_[d]) * strides_[d];
        linearIndex /= shape_[d];
    }
    return offset;
}

std::int64_t MLMultiArray::storageOffset(std::span<const std::int64_t> indices) const {
    if (indices.size() != shape_.size()) throw std::out_of_range("index rank does not match the array's rank");
    std::int64_t offset = 0;
    for (std::size_t d = 0; d < indices.size(); ++d) {
        if (indices[d] < 0 || indices[d] >= shape_[d]) throw std::out_of_range("index out of range in dimension " + std::to_string(d));
        offset += indices[d] * strides_[d];
    }
    return offset;
}

double MLMultiArray::load(std::int64_t offset) const {
    switch (dataType_) {
        case MLMultiArrayDataType::float16: return halfToFloat(static_cast<const std::uint16_t*>(data_)[offset]);
        case MLMultiArrayDataType::float32: return static_cast<const float*>(data_)[offset];
        case MLMultiArrayDataType::float64: return static_cast<const double*>(data_)[offset];
        case MLMultiArrayDataType::int32: return static_cast<const std::int32_t*>(data_)[offset];
    }
    return 0;
}

void MLMultiArray::store(std::int64_t offset, double value) {
    switch (dataType_) {
        case MLMultiArrayDataType::float16:
            static_cast<std::uint16_t*>(data_)[offset] = floatToHalf(static_cast<float>(value));
            break;
        case MLMultiArrayDataType::float32: static_cast<float*>(data_)[offset] = static_cast<float>(value); break;
        case MLMultiArrayDataType::float64: static_cast<double*>(data_)[offset] = value; break;
        case MLMultiArrayDataType::int32: static_cast<std::int32_t*>(data_)[offset] = static_cast<std::int32_t>(value); break;
    }
}

double MLMultiArray::value(std::int64_t linearIndex) const { return load(storageOffset(linearIndex)); }
void MLMultiArray::setValue(std::int64_t linearIndex, double v) { store(storageOffset(linearIndex), v); }
double MLMultiArray::value(std::span<const std::int64_t> indices) const { return load(storageOffset(indices)); }
void MLMultiArray::setValue(std::span<const std::int64_t> indices, double v) { store(storageOffset(indices), v); }

std::vector<float> MLMultiArray::floatValues() const {
    std::vector<float> out(static_cast<std::size_t>(count_));
    if (dataType_ == MLMultiArrayDataType::float32) {
        copyDenseTo(out.data());
        return out;
    }
    for (std::int64_t i = 0; i < count_; ++i) out[static_cast<std::size_t>(i)] = static_cast<float>(value(i));
    return out;
}

namespace {

// Strided elements of one size gathered in one tight pass, not one copy call per element.
template <typename T>
void gather(std::byte* dst, const std::byte* src, std::int64_t count, std::int64_t stride) {
    auto* d = reinterpret_cast<T*>(dst);
    const auto* s = reinterpret_cast<const T*>(src);
    for (std::int64_t i = 0; i < count; ++i) std::memcpy(d + i, s + i * stride, sizeof(T));
}

void gatherElements(std::byte* dst, const std::byte* src, std::int64_t count, std::int64_t stride, std::size_t es) {
    switch (es) {
        case 2: gather<std::uint16_t>(dst, src, count, stride); break;
        case 4: gather<std::uint32_t>(dst, src, count, stride); break;
        case 8: gather<std::uint64_t>(dst, src, count, stride); break;
        default:
            for (std::int64_t i = 0; i < count; ++i)
                std::memcpy(dst + i * static_cast<std::int64_t>(es), src + i * stride * static_cast<std::int64_t>(es), es);
    }
}

}  // namespace

void MLMultiArray::copyDenseTo(void* out) const {
    const std::size_t es = elementSize();
    if (count_ == 0) return;
    if (isContiguous()) {
        std::memcpy(out, data_, static_cast<std::size_t>(count_) * es);
        return;
    }
    // Dimensions of size 1 move nothing: the padded [1, C, 1] of the aligned arrays is one run of
    // C strided elements.
    Shape shape, strides;
    for (std::size_t d = 0; d < shape_.size(); ++d) {
        if (shape_[d] == 1) continue;
        shape.push_back(shape_[d]);
        strides.push_back(strides_[d]);
    }
    const std::int64_t inner = shape.back();
    const std::int64_t innerStride = strides.back();
    auto* dst = static_cast<std::byte*>(out);
    const auto* src = static_cast<const std::byte*>(data_);
    forEachRow(shape, strides, [&](std::int64_t rowOffset) {
        if (innerStride == 1) {
            std::memcpy(dst, src + rowOffset * static_cast<std::int64_t>(es), static_cast<std::size_t>(inner) * es);
        } else {
            gatherElements(dst, src + rowOffset * static_cast<std::int64_t>(es), inner, innerStride, es);
        }
        dst += inner * static_cast<std::int64_t>(es);
    });
}

void MLMultiArray::assignFromDense(const void* in) {
    const std::size_t es = elementSize();
    if (count_ == 0) return;
    if (isContiguous()) {
        std::memcpy(data_, in, static_cast<std::size_t>(count_) * es);
        return;
    }
    const std::int64_t inner = shape_.back();
    const std::int64_t innerStride = strides_.back();
    const auto* src = static_cast<const std::byte*>(in);
    auto* dst = static_cast<std::byte*>(data_);
    forEachRow(shape_, strides_, [&](std::int64_t rowOffset) {
        if (innerStride == 1) {
            std::memcpy(dst + rowOffset * static_cast<std::int64_t>(es), src, static_cast<std::size_t>(inner) * es);
            src += inner * static_cast<std::int64_t>(es);
        } else {
            for (std::int64_t i = 0; i < inner; ++i) {
                std::memcpy(dst + (rowOffset + i * innerStride) * static_cast<std::int64_t>(es), src, es);
                src += es;
            }
        }
    });
}

}  // namespace platform::coreml
