// Matrix products, convolutions, attention, FFT, normalisation and quantization.
#include <cblas.h>
#include <kiss_fft.h>
#include <kiss_fftr.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "mlx/Ops.hpp"

namespace platform::mlx {

namespace {

std::size_t product(const Shape& s, std::size_t from, std::size_t to) {
    std::size_t n = 1;
    for (std::size_t i = from; i < to; ++i) n *= static_cast<std::size_t>(s[i]);
    return n;
}

// C[M, N] = A[M, K] · B (B is [K, N], or [N, K] when transB), all row-major.
void gemm(const float* lhs, const float* rhs, float* out, int rows, int cols, int inner, bool transB, float beta = 0.0f) {
    if (rows == 0 || cols == 0) return;
    if (inner == 0) {
        if (beta == 0.0f) std::fill(out, out + static_cast<std::size_t>(rows) * cols, 0.0f);
        return;
    }
    cblas_sgemm(CblasRowMajor, CblasNoTrans, transB ? CblasTrans : CblasNoTrans, rows, cols, inner, 1.0f, lhs, inner, rhs,
                transB ? inner : cols, beta, out, cols);
}

}  // namespace

Array matmul(const Array& lhs, const Array& rhs) {
    if (lhs.ndim() < 2 || rhs.ndim() < 2) throw Error("matmul needs two arrays of at least two dimensions");
    const int rows = lhs.shape(-2), inner = lhs.shape(-1), cols = rhs.shape(-1);
    if (rhs.shape(-2) != inner)
        throw Error("matmul shapes " + shapeString(lhs.shape()) + " and " + shapeString(rhs.shape()) + " do not agree");
    const Shape batchA(lhs.shape().begin(), lhs.shape().end() - 2), batchB(rhs.shape().begin(), rhs.shape().end() - 2);
    const Shape batch = broadcastShapes(batchA, batchB);
    Shape sa = batch, sb = batch;
    sa.push_back(rows), sa.push_back(inner);
    sb.push_back(inner), sb.push_back(cols);
    const Array ba = broadcastTo(lhs, sa), bb = broadcastTo(rhs, sb);
    FloatData fa(ba), fb(bb);
    const std::size_t nb = product(batch, 0, batch.size());
    std::vector<float> out(nb * static_cast<std::size_t>(rows) * cols);
    for (std::size_t i = 0; i < nb; ++i)
        gemm(fa.data() + i * rows * inner, fb.data() + i * inner * cols, out.data() + i * rows * cols, rows, cols, inner, false);
    Shape so = batch;
    so.push_back(rows), so.push_back(cols);
    return Array::fromFloats(out, so, promote(lhs.dtype(), rhs.dtype()));
}

Array linear(const Array& input, const Array& weight, const std::optional<Array>& bias) {
    if (weight.ndim() != 2 || input.ndim() < 1 || input.shape(-1) != weight.shape(1))
        throw Error("linear input " + shapeString(input.shape()) + " does not fit weight " + shapeString(weight.shape()));
    const int in = weight.shape(1), outDim = weight.shape(0);
    const int rows = static_cast<int>(input.size() / static_cast<std::size_t>(std::max(in, 1)));
    FloatData fx(input), fw(weight);
    std::vector<float> out(static_cast<std::size_t>(rows) * outDim);
    float beta = 0.0f;
    Dtype outType = promote(input.dtype(), weight.dtype());
    if (bias) {
        if (bias->size() != static_cast<std::size_t>(outDim)) throw Error("linear bias does not fit its weight");
        FloatData fb(*bias);
        for (int row = 0; row < rows; ++row) std::memcpy(out.data() + static_cast<std::size_t>(row) * outDim, fb.data(), sizeof(float) * outDim);
        beta = 1.0f;
        outType = promote(outType, bias->dtype());
    }
    gemm(fx.data(), fw.data(), out.data(), rows, outDim, in, true, beta);
    Shape shape = input.shape();
    shape.back() = outDim;
    return Array::fromFloats(out, shape, outType);
}

Array rfft(const Array& input) {
    const int length = input.ndim() ? input.shape(-1) : 0;
    if (length < 1) throw Error("rfft of an empty axis");
    const int bins = length / 2 + 1;
    const std::size_t rows = input.size() / static_cast<std::size_t>(length);
    FloatData in(input);
    Shape shape = input.shape();
    shape.back() = bins;
    Array out(shape, Dtype::complex64);
    auto* dst = reinterpret_cast<float*>(const_cast<std::uint8_t*>(out.bytes()));
    std::vector<kiss_fft_cpx> spec(static_cast<std::size_t>(length));
    if (length % 2 == 0) {
        std::unique_ptr<void, void (*)(void*)> cfg(kiss_fftr_alloc(length, 0, nullptr, nullptr), kiss_fft_free);
        for (std::size_t row = 0; row < rows; ++row) {
            kiss_fftr(static_cast<kiss_fftr_cfg>(cfg.get()), in.data() + row * length, spec.data());
            std::memcpy(dst + row * bins * 2, spec.data(), sizeof(float) * 2 * bins);
        }
    } else {
        std::unique_ptr<void, void (*)(void*)> cfg(kiss_fft_alloc(length, 0, nullptr, nullptr), kiss_fft_free);
        std::vector<kiss_fft_cpx> complexInput(static_cast<std::size_t>(length));
        for (std::size_t row = 0; row < rows; ++row) {
            for (int i = 0; i < length; ++i) complexInput[static_cast<std::size_t>(i)] = {in.data()[row * length + i], 0.0f};
            kiss_fft(static_cast<kiss_fft_cfg>(cfg.get()), complexInput.data(), spec.data());
            std::memcpy(dst + row * bins * 2, spec.data(), sizeof(float) * 2 * bins);
        }
    }
    return out;
}

Array layerNorm(const Array& input, const std::optional<Array>& weight, const std::optional<Array>& bias, float eps) {
    const int width = input.shape(-1);
    const std::size_t rows = input.size() / static_cast<std::size_t>(std::max(width, 1));
    FloatData fx(input);
    std::vector<float> weights, biases;
    if (weight) weights = weight->toFloats();
    if (bias) biases = bias->toFloats();
    if ((weight && weights.size() != static_cast<std::size_t>(width)) || (bias && biases.size() != static_cast<std::size_t>(width)))
        throw Error("layer norm parameters do not fit " + shapeString(input.shape()));
    std::vector<float> out(input.size());
    for (std::size_t row = 0; row < rows; ++row) {
        const float* rowValues = fx.data() + row * width;
        double mean = 0.0;
        for (int i = 0; i < width; ++i) mean += rowValues[i];
        mean /= width;
        double variance = 0.0;
        for (int i = 0; i < width; ++i) variance += (rowValues[i] - mean) * (rowValues[i] - mean);
        variance /= width;
        const auto inv = static_cast<float>(1.0 / std::sqrt(variance + eps));
        for (int i = 0; i < width; ++i) {
            float value = (rowValues[i] - static_cast<float>(mean)) * inv;
            if (weight) value *= weights[static_cast<std::size_t>(i)];
            if (bias) value += biases[static_cast<std::size_t>(i)];
            out[row * width + static_cast<std::size_t>(i)] = value;
        }
    }
    return Array::fromFloats(out, input.shape(), input.dtype() == Dtype::complex64 ? Dtype::float32 : input.dtype());
}

Array conv2d(const Array& input, const Array& weight, std::pair<int, int> stride, std::pair<int, int> padding, int groups) {
    if (input.ndim() != 4 || weight.ndim() != 4) throw Error("conv2d needs [B, H, W, C] input and [O, KH, KW, I] weight");
    const int batch = input.shape(0), height = input.shape(1), width = input.shape(2), channels = input.shape(3);
    const int outChannels = weight.shape(0), KH = weight.shape(1), KW = weight.shape(2), CG = weight.shape(3);
    if (groups < 1 || channels % groups != 0 || outChannels % groups != 0 || CG != channels / groups)
        throw Error("conv2d weight " + shapeString(weight.shape()) + " does not fit input " + shapeString(input.shape()) +
                    " with " + std::to_string(groups) + " groups");
    const auto [sh, sw] = stride;
    const auto [ph, pw] = padding;
    if (sh < 1 || sw < 1 || ph < 0 || pw < 0) throw Error("conv2d stride or padding out of range");
    const int OH = (height + 2 * ph - KH) / sh + 1, OW = (width + 2 * pw - KW) / sw + 1;
    if (height + 2 * ph < KH || width + 2 * pw < KW) throw Error("conv2d input smaller than its kernel");
    const int OG = outChannels / groups;
    FloatData fx(input), fw(weight);
    std::vector<float> out(static_cast<std::size_t>(batch) * OH * OW * outChannels, 0.0f);
    const std::size_t patch = static_cast<std::size_t>(KH) * KW * CG;
    if (CG == 1 && OG == 1) {
        // Depthwise: one input channel per output channel.
        for (int item = 0; item < batch; ++item)
            for (int oh = 0; oh < OH; ++oh)
                for (int ow = 0; ow < OW; ++ow) {
                    float* outPixel = out.data() + ((static_cast<std::size_t>(item) * OH + oh) * OW + ow) * outChannels;
                    for (int kh = 0; kh < KH; ++kh) {
                        const int ih = oh * sh - ph + kh;
                        if (ih < 0 || ih >= height) continue;
                        for (int kw = 0; kw < KW; ++kw) {
                            const int iw = ow * sw - pw + kw;
                            if (iw < 0 || iw >= width) continue;
                            const float* in = fx.data() + ((static_cast<std::size_t>(item) * height + ih) * width + iw) * channels;
                            const float* wk = fw.data() + static_cast<std::size_t>(kh) * KW + kw;
                            for (int channel = 0; channel < outChannels; ++channel) outPixel[channel] += in[channel] * wk[static_cast<std::size_t>(channel) * patch];
                        }
                    }
                }
    } else {
        // Patches gathered per group, then one matrix product per group.
        const std::size_t rows = static_cast<std::size_t>(batch) * OH * OW;
        std::vector<float> cols(rows * patch);
        std::vector<float> res(rows * OG);
        for (int group = 0; group < groups; ++group) {
            std::fill(cols.begin(), cols.end(), 0.0f);
            std::size_t patchRow = 0;
            for (int item = 0; item < batch; ++item)
                for (int oh = 0; oh < OH; ++oh)
                    for (int ow = 0; ow < OW; ++ow, ++patchRow) {
                        float* row = cols.data() + patchRow * patch;
                        for (int kh = 0; kh < KH; ++kh) {
                            const int ih = oh * sh - ph + kh;
                            if (ih < 0 || ih >= height) continue;
                            for (int kw = 0; kw < KW; ++kw) {
                                const int iw = ow * sw - pw + kw;
                                if (iw < 0 || iw >= width) continue;
                                std::memcpy(row + (static_cast<std::size_t>(kh) * KW + kw) * CG,
                                            fx.data() + ((static_cast<std::size_t>(item) * height + ih) * width + iw) * channels + group * CG,
                                            sizeof(float) * CG);
                            }
                        }
                    }
            gemm(cols.data(), fw.data() + static_cast<std::size_t>(group) * OG * patch, res.data(), static_cast<int>(rows), OG,
                 static_cast<int>(patch), true);
            for (std::size_t i = 0; i < rows; ++i)
                std::memcpy(out.data() + i * outChannels + static_cast<std::size_t>(group) * OG, res.data() + i * OG, sizeof(float) * OG);
        }
    }
    return Array::fromFloats(out, {batch, OH, OW, outChannels}, promote(input.dtype(), weight.dtype()));
}

Array conv1d(const Array& x, const Array& weight, int stride, int padding, int groups) {
    if (x.ndim() != 3 || weight.ndim() != 3) throw Error("conv1d needs [B, T, C] input and [O, K, I] weight");
    const Array y = conv2d(x.reshape({x.shape(0), x.shape(1), 1, x.shape(2)}),
                           weight.reshape({weight.shape(0), weight.shape(1), 1, weight.shape(2)}), {stride, 1}, {padding, 0},
                           groups);
    return y.reshape({y.shape(0), y.shape(1), y.shape(3)});
}

Array scaledDotProductAttention(const Array& q, const Array& k, const Array& v, float scale,
                                const std::optional<Array>& mask) {
    Array scores = matmul(astype(q, Dtype::float32), transpose(astype(k, Dtype::float32), {0, 1, 3, 2})) * scale;
    if (mask) {
        if (mask->dtype() == Dtype::boolean)
            scores = where(*mask, scores, Array::scalar(-std::numeric_limits<float>::infinity()));
        else
            scores = scores + astype(*mask, Dtype::float32);
    }
    return astype(matmul(softmax(scores, -1), astype(v, Dtype::float32)), q.dtype());
}

Array additiveCausalMask(int n, Dtype t) {
    std::vector<float> m(static_cast<std::size_t>(n) * n, 0.0f);
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j) m[static_cast<std::size_t>(i) * n + j] = -1e9f;
    return Array::fromFloats(m, {n, n}, t);
}

bool supportedQuantization(int groupSize, int bits) {
    return (bits == 2 || bits == 3 || bits == 4 || bits == 5 || bits == 6 || bits == 8) && groupSize >= 2 &&
           (groupSize & (groupSize - 1)) == 0;
}

Array dequantize(const Array& packed, const Array& scales, const Array& biases, int groupSize, int bits) {
    if (!supportedQuantization(groupSize, bits))
        throw Error("unsupported quantization: group size " + std::to_string(groupSize) + ", " + std::to_string(bits) + " bits");
    if (packed.dtype() != Dtype::uint32 || packed.ndim() < 1) throw Error("quantized weights must be uint32");
    const int words = packed.shape(-1);
    if ((static_cast<long long>(words) * 32) % bits != 0) throw Error("quantized row does not hold whole values");
    const int cols = words * 32 / bits;
    const std::size_t rows = packed.size() / static_cast<std::size_t>(std::max(words, 1));
    const int groups = cols / groupSize;
    if (cols % groupSize != 0 || scales.shape() != biases.shape() || scales.ndim() != packed.ndim() || scales.shape(-1) != groups ||
        scales.size() != rows * static_cast<std::size_t>(groups))
        throw Error("quantization scales " + shapeString(scales.shape()) + " do not fit weights " + shapeString(packed.shape()));
    const auto* packedWords = packed.data<std::uint32_t>();
    const std::vector<float> scaleValues = scales.toFloats(), biasValues = biases.toFloats();
    std::vector<float> out(rows * static_cast<std::size_t>(cols));
    const std::uint32_t maskBits = (1u << bits) - 1u;
    for (std::size_t rowIndex = 0; rowIndex < rows; ++rowIndex) {
        const std::uint32_t* row = packedWords + rowIndex * words;
        for (int column = 0; column < cols; ++column) {
            // Values form one little-endian bit stream over the row's words.
            const std::size_t bit = static_cast<std::size_t>(column) * bits;
            const std::size_t word = bit / 32, shift = bit % 32;
            std::uint64_t chunk = row[word];
            if (shift + bits > 32) chunk |= static_cast<std::uint64_t>(row[word + 1]) << 32;
            const auto level = static_cast<float>((chunk >> shift) & maskBits);
            const std::size_t group = rowIndex * groups + static_cast<std::size_t>(column / groupSize);
            out[rowIndex * cols + static_cast<std::size_t>(column)] = scaleValues[group] * level + biasValues[group];
        }
    }
    Shape shape = packed.shape();
    shape.back() = cols;
    return Array::fromFloats(out, shape, scales.dtype());
}

Quantized quantize(const Array& weights, int groupSize, int bits) {
    if (!supportedQuantization(groupSize, bits)) throw Error("unsupported quantization");
    const int cols = weights.shape(-1);
    if (cols % groupSize != 0 || (static_cast<long long>(cols) * bits) % 32 != 0) throw Error("row length does not fit the quantization");
    const std::size_t rows = weights.size() / static_cast<std::size_t>(cols);
    const int groups = cols / groupSize, words = cols * bits / 32;
    const std::vector<float> values = weights.toFloats();
    std::vector<float> scales(rows * groups), biases(rows * groups);
    auto packedBuf = std::make_shared<std::vector<std::uint8_t>>(rows * words * 4, 0);
    auto* packed = reinterpret_cast<std::uint32_t*>(packedBuf->data());
    const float levels = static_cast<float>((1u << bits) - 1u);
    for (std::size_t rowIndex = 0; rowIndex < rows; ++rowIndex)
        for (int group = 0; group < groups; ++group) {
            const float* groupValues = values.data() + rowIndex * cols + static_cast<std::size_t>(group) * groupSize;
            const float lo = *std::min_element(groupValues, groupValues + groupSize), hi = *std::max_element(groupValues, groupValues + groupSize);
            const float scale = hi > lo ? (hi - lo) / levels : 1.0f;
            scales[rowIndex * groups + group] = scale;
            biases[rowIndex * groups + group] = lo;
            for (int i = 0; i < groupSize; ++i) {
                const auto level = static_cast<std::uint64_t>(std::clamp(std::round((groupValues[i] - lo) / scale), 0.0f, levels));
                const std::size_t bit = (static_cast<std::size_t>(group) * groupSize + i) * bits;
                std::uint32_t* row = packed + rowIndex * words;
                row[bit / 32] |= static_cast<std::uint32_t>(level << (bit % 32));
                if (bit % 32 + bits > 32) row[bit / 32 + 1] |= static_cast<std::uint32_t>(level >> (32 - bit % 32));
            }
        }
    Shape ps = weights.shape(), ss = weights.shape();
    ps.back() = words;
    ss.back() = groups;
    return {Array(ps, Dtype::uint32, packedBuf), Array::fromFloats(scales, ss, weights.dtype()), Array::fromFloats(biases, ss, weights.dtype())};
}

}  // namespace platform::mlx
