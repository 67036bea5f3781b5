#pragma once
// The array operations wordloom uses. Element-wise work runs in 32-bit floats and is stored in the
// result's type (so a bfloat16 operation rounds once per operation); binary operations broadcast
// and promote their operand types, and a float scalar takes the type of the array it meets.
#include <cstdint>
#include <optional>
#include <vector>

#include "mlx/Array.hpp"

namespace platform::mlx {

// Creation and types
Array astype(const Array& a, Dtype t);
Array zeros(const Shape& shape, Dtype t = Dtype::float32);
Array full(const Shape& shape, float value, Dtype t = Dtype::float32);
Array arange(int start, int stop, int step = 1);  // int32
Array arange(float start, float stop, float step, Dtype t = Dtype::float32);

// Shapes and views (results are contiguous copies unless they share the buffer unchanged)
Array transpose(const Array& a, const std::vector<int>& axes);
Array transpose(const Array& a);  // reverses the axes
Array expandDims(const Array& a, int axis);
Array squeeze(const Array& a, int axis);
Array slice(const Array& a, int axis, int start, int stop);
Array concatenate(const std::vector<Array>& arrays, int axis);
Array stack(const std::vector<Array>& arrays, int axis);
Array asStrided(const Array& a, const Shape& shape, const std::vector<std::int64_t>& strides, std::size_t offset);
Array take(const Array& a, const Array& indices, int axis);
Array pad(const Array& a, int axis, int before, int after, float value = 0.0f);
Array repeat(const Array& a, int repeats, int axis);
Array broadcastTo(const Array& a, const Shape& shape);
Shape broadcastShapes(const Shape& a, const Shape& b);

// Element-wise
Array add(const Array& a, const Array& b);
Array subtract(const Array& a, const Array& b);
Array multiply(const Array& a, const Array& b);
Array divide(const Array& a, const Array& b);
Array maximum(const Array& a, const Array& b);
Array less(const Array& a, const Array& b);
Array logicalAnd(const Array& a, const Array& b);
Array logicalNot(const Array& a);
Array where(const Array& cond, const Array& a, const Array& b);
Array sqrt(const Array& a);
Array exp(const Array& a);
Array log(const Array& a);
Array sin(const Array& a);
Array cos(const Array& a);
Array abs(const Array& a);  // complex input gives the float32 magnitude
Array square(const Array& a);
Array sigmoid(const Array& a);
Array tanh(const Array& a);
Array relu(const Array& a);
Array silu(const Array& a);
Array gelu(const Array& a);

// A float scalar in the array's own type (float32 for non-float arrays).
Array scalarLike(float value, const Array& a);
Array operator+(const Array& a, const Array& b);
Array operator-(const Array& a, const Array& b);
Array operator*(const Array& a, const Array& b);
Array operator/(const Array& a, const Array& b);
Array operator+(const Array& a, float s);
Array operator-(const Array& a, float s);
Array operator*(const Array& a, float s);
Array operator/(const Array& a, float s);
Array operator-(float s, const Array& a);

// Reductions over one axis
Array sum(const Array& a, int axis, bool keepDims = false);
Array mean(const Array& a, int axis, bool keepDims = false);
Array variance(const Array& a, int axis, bool keepDims = false, int ddof = 0);
Array argmax(const Array& a, int axis);  // int32; the lowest index among equal maxima
Array softmax(const Array& a, int axis = -1);

// Linear algebra and signal
// Batched matrix product [..., M, K] x [..., K, N] with broadcast batch axes, through BLAS.
Array matmul(const Array& a, const Array& b);
// x [..., in] times weight [out, in] transposed, plus an optional bias [out].
Array linear(const Array& x, const Array& weight, const std::optional<Array>& bias);
// Real FFT along the last axis at its own length: complex64 [..., n/2 + 1].
Array rfft(const Array& a);
Array layerNorm(const Array& x, const std::optional<Array>& weight, const std::optional<Array>& bias, float eps);
// Channels last: x [B, T, Cin], weight [Cout, K, Cin / groups] -> [B, T', Cout].
Array conv1d(const Array& x, const Array& weight, int stride = 1, int padding = 0, int groups = 1);
// Channels last: x [B, H, W, Cin], weight [Cout, KH, KW, Cin / groups] -> [B, H', W', Cout].
Array conv2d(const Array& x, const Array& weight, std::pair<int, int> stride, std::pair<int, int> padding, int groups = 1);
// softmax(q kᵀ scale + mask) v over [B, H, T, D] inputs; the mask is additive (or boolean: false masks).
Array scaledDotProductAttention(const Array& q, const Array& k, const Array& v, float scale,
                                const std::optional<Array>& mask);
// 0 where the key position is not after the query position, -1e9 where it is.
Array additiveCausalMask(int n, Dtype t = Dtype::float32);

// Affine quantization: rows of `bits`-bit values packed little-endian into uint32 words, one scale
// and bias per group of `groupSize` values along the row: w = scale * q + bias.
Array dequantize(const Array& packed, const Array& scales, const Array& biases, int groupSize, int bits);
// The inverse, for making quantized weights: returns (packed, scales, biases).
struct Quantized {
    Array packed, scales, biases;
};
Quantized quantize(const Array& w, int groupSize, int bits);
bool supportedQuantization(int groupSize, int bits);

}  // namespace platform::mlx
