#pragma once
// A dense, row-major CPU array: the value type every operation of this layer takes and returns.
// Buffers are shared and never written after an operation has produced them, so copies are cheap
// and a reshape shares its source's buffer.
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform::mlx {

enum class Dtype : std::uint8_t { boolean, uint8, int32, uint32, int64, float16, bfloat16, float32, complex64 };

std::size_t itemSize(Dtype t);
bool isFloating(Dtype t);
const char* dtypeName(Dtype t);
// The type of a binary operation's result over two operand types.
Dtype promote(Dtype a, Dtype b);

using Shape = std::vector<int>;
std::string shapeString(const Shape& shape);

// Bad shapes, types or files: every failure of this layer.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

float bfloat16ToFloat(std::uint16_t v);
std::uint16_t floatToBfloat16(float v);
float float16ToFloat(std::uint16_t v);
std::uint16_t floatToFloat16(float v);

class Array {
public:
    // An empty float32 array of shape [0].
    Array();
    Array(Shape shape, Dtype dtype);  // zero-filled
    Array(Shape shape, Dtype dtype, std::shared_ptr<std::vector<std::uint8_t>> buffer);

    static Array fromFloats(std::span<const float> values, Shape shape, Dtype dtype = Dtype::float32);
    static Array fromFloats(std::initializer_list<float> values, Shape shape, Dtype dtype = Dtype::float32);
    static Array fromInts(std::span<const std::int32_t> values, Shape shape);
    static Array fromInts(std::initializer_list<std::int32_t> values, Shape shape);
    static Array scalar(float value, Dtype dtype = Dtype::float32);
    // Shape and type of a parameter that is still to be loaded, with no storage behind it: a model
    // can be built and checked against a weight file before it allocates anything.
    static Array declared(Shape shape, Dtype dtype = Dtype::float32);
    bool hasStorage() const { return buffer_ != nullptr; }

    const Shape& shape() const { return shape_; }
    int shape(int axis) const;
    int ndim() const { return static_cast<int>(shape_.size()); }
    std::size_t size() const { return size_; }
    Dtype dtype() const { return dtype_; }
    std::size_t nbytes() const { return size_ * itemSize(dtype_); }

    const std::uint8_t* bytes() const { return storage(); }
    template <typename T>
    const T* data() const { return reinterpret_cast<const T*>(storage()); }

    // Every element converted to float (complex values give their real part).
    std::vector<float> toFloats() const;
    std::vector<std::int32_t> toInts() const;
    float item() const;  // the single element as float
    std::int32_t itemInt() const;

    // The same data under another shape (one dimension may be -1); shares the buffer.
    Array reshape(Shape shape) const;

    // Arrays are computed when made; kept so that call sites say where results must exist.
    void eval() const {}

private:
    const std::uint8_t* storage() const {
        if (!buffer_) throwNoStorage();
        return buffer_->data();
    }
    [[noreturn]] void throwNoStorage() const;

    Shape shape_;
    Dtype dtype_ = Dtype::float32;
    std::size_t size_ = 0;
    std::shared_ptr<std::vector<std::uint8_t>> buffer_;
};

// The values of a float array as a contiguous float buffer: a view of float32 data, a converted copy
// of anything else.
class FloatData {
public:
    explicit FloatData(const Array& a);
    const float* data() const { return ptr_; }
    std::size_t size() const { return size_; }

private:
    std::vector<float> copy_;
    const float* ptr_ = nullptr;
    std::size_t size_ = 0;
};

// Eval of several arrays at once (a no-op: arrays are computed when made).
inline void eval(std::initializer_list<Array>) {}

}  // namespace platform::mlx
