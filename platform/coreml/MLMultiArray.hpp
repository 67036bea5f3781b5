#pragma once
// A multi-dimensional array of numbers with a shape and strides (in elements) over a block of
// memory that it owns or borrows. Arrays are reference objects, shared through MLMultiArrayPtr:
// pools hand out the same object, feature values hold references, nothing copies data unless asked.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "coreml/MLMultiArrayDataType.hpp"

namespace platform::coreml {

using Shape = std::vector<std::int64_t>;

// "[1, 80, 3000]": how shapes and strides read in error messages.
std::string shapeText(const Shape& shape);

class MLMultiArray;
using MLMultiArrayPtr = std::shared_ptr<MLMultiArray>;

class MLMultiArray {
public:
    using Deallocator = std::function<void(void*)>;

    // A new zero-filled array that owns its memory, with dense row-major strides.
    MLMultiArray(Shape shape, MLMultiArrayDataType dataType);

    // An array over existing memory with the given strides (in elements). With a deallocator the
    // array owns the memory and calls it once when released; without one the memory is borrowed
    // (a view). `keepAlive` holds whatever owns borrowed memory for as long as the view lives.
    MLMultiArray(void* dataPointer, Shape shape, MLMultiArrayDataType dataType, Shape strides,
                 Deallocator deallocator = nullptr, std::shared_ptr<const void> keepAlive = nullptr);

    MLMultiArray(const MLMultiArray&) = delete;
    MLMultiArray& operator=(const MLMultiArray&) = delete;
    ~MLMultiArray();

    static MLMultiArrayPtr make(Shape shape, MLMultiArrayDataType dataType) {
        return std::make_shared<MLMultiArray>(std::move(shape), dataType);
    }

    // Dense row-major strides of a shape.
    static Shape denseStrides(const Shape& shape);

    const Shape& shape() const { return shape_; }
    const Shape& strides() const { return strides_; }
    MLMultiArrayDataType dataType() const { return dataType_; }
    std::size_t elementSize() const { return coreml::elementSize(dataType_); }
    // Number of logical elements (the product of the shape; 1 for rank 0).
    std::int64_t count() const { return count_; }

    // Writing into an array the code made (an input, a state it fills). Reading a model's output goes
    // through ModelOutput, which checks what the model handed back before anything indexes it.
    void* mutableDataPointer() { return data_; }
    const void* dataPointer() const { return data_; }
    // Elements the storage spans (padding included): the largest stride x dimension, 0 when any
    // dimension is 0.
    std::int64_t storageElementCount() const { return storageElements_; }
    std::size_t storageByteCount() const { return static_cast<std::size_t>(storageElements_) * elementSize(); }
    std::span<std::byte> mutableStorageBytes() { return {static_cast<std::byte*>(data_), storageByteCount()}; }
    std::span<const std::byte> storageBytes() const {
        return {static_cast<const std::byte*>(data_), storageByteCount()};
    }
    // True when the strides are the dense row-major ones (storage index == linear index).
    bool isContiguous() const;

    // Typed access to the storage: float, double, std::int32_t, or std::uint16_t (half bits).
    // Throws std::logic_error when T does not match the data type.
    template <typename T>
    T* mutableData() {
        checkType(typeFor<T>());
        return static_cast<T*>(data_);
    }
    template <typename T>
    const T* data() const {
        checkType(typeFor<T>());
        return static_cast<const T*>(data_);
    }

    // Storage offset (in elements) of the element at a row-major linear index.
    std::int64_t storageOffset(std::int64_t linearIndex) const;
    std::int64_t storageOffset(std::span<const std::int64_t> indices) const;

    // Element access by row-major linear index, honouring the strides; float16 is converted.
    // Out-of-range indices throw std::out_of_range.
    double value(std::int64_t linearIndex) const;
    void setValue(std::int64_t linearIndex, double value);
    double value(std::span<const std::int64_t> indices) const;
    void setValue(std::span<const std::int64_t> indices, double value);
    double operator[](std::int64_t linearIndex) const { return value(linearIndex); }

    // Every element in row-major order, as float.
    std::vector<float> floatValues() const;

    // Packs the elements densely in row-major order into `out` (count() x elementSize() bytes),
    // and the reverse. Both are one block copy when the array is contiguous.
    void copyDenseTo(void* out) const;
    void assignFromDense(const void* in);

private:
    template <typename T>
    static constexpr MLMultiArrayDataType typeFor() {
        if constexpr (std::is_same_v<T, float>) return MLMultiArrayDataType::float32;
        else if constexpr (std::is_same_v<T, double>) return MLMultiArrayDataType::float64;
        else if constexpr (std::is_same_v<T, std::int32_t>) return MLMultiArrayDataType::int32;
        else if constexpr (std::is_same_v<T, std::uint16_t>) return MLMultiArrayDataType::float16;
        else static_assert(sizeof(T) == 0, "no multi-array data type for this element type");
    }
    void checkType(MLMultiArrayDataType wanted) const;
    void validate();
    double load(std::int64_t offset) const;
    void store(std::int64_t offset, double value);

    void* data_ = nullptr;
    Shape shape_;
    Shape strides_;
    MLMultiArrayDataType dataType_;
    std::int64_t count_ = 0;
    std::int64_t storageElements_ = 0;
    Deallocator deallocator_;
    std::shared_ptr<const void> keepAlive_;
    bool ownsBuffer_ = false;
};

}  // namespace platform::coreml
