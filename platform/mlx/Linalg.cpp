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
void gemm(const float* a, const float* b, float* c, int m, int n, int k, bool transB, float beta = 0.0f) {
    if (m == 0 || n == 0) return;
    if (k == 0) {
        if (beta == 0.0f) std::fill(c, c + static_cast<std::size_t>(m) * n, 0.0f);
        return;
    }
    cblas_sgemm(CblasRowMajor, CblasNoTrans, transB ? CblasTrans : CblasNoTrans, m, n, k, 1.0f, a, k, b,
                transB ? k : n, beta, c, n);
}

}  // namespace

Array matmul(const Array& a, const Array& b) {
    if (a.ndim() < 2 || b.ndim() < 2) throw Error("matmul needs two arrays of at least two dimensions");
    const int m = a.shape(-2), k = a.shape(-1), n = b.shape(-1);
    if (b.shape(-2) != k)
        throw Error("matmul shapes " + shapeString(a.shape()) + " and " + shapeString(b.shape()) + " do not agree");
    const Shape batchA(a.shape().begin(), a.shape().end() - 2), batchB(b.shape().begin(), b.shape().end() - 2);
    const Shape batch = broadcastShapes(batchA, batchB);
    Shape sa = batch, sb = batch;
    sa.push_back(m), sa.push_back(k);
    sb.push_back(k), sb.push_back(n);
    const Array ba = broadcastTo(a, sa), bb = broadcastTo(b, sb);
    FloatData fa(ba), fb(bb);
    const std::size_t nb = product(batch, 0, batch.size());
    std::vector<float> out(nb * static_cast<std::size_t>(m) * n);
    for (std::size_t i = 0; i < nb; ++i)
        gemm(fa.data() + i * m * k, fb.data() + i * k * n, out.data() + i * m * n, m, n, k, false);
    Shape so = batch;
    so.push_back(m), so.push_back(n);
    return Array::fromFloats(out, so, promote(a.dtype(), b.dtype()));
}

Array linear(const Array& x, const Array& weight, const std::optional<Array>& bias) {
    if (weight.ndim() != 2 || x.ndim() < 1 || x.shape(-1) != weight.shape(1))
        throw Error("linear input " + shapeString(x.shape()) + " does not fit weight " + shapeString(weight.shape()));
    const int in = weight.shape(1), outDim = weight.shape(0);
    const int rows = static_cast<int>(x.size() / static_cast<std::size_t>(std::max(in, 1)));
    FloatData fx(x), fw(weight);
    std::vector<float> out(static_cast<std::size_t>(rows) * outDim);
    float beta = 0.0f;
    Dtype t = promote(x.dtype(), weight.dtype());
    if (bias) {
        if (bias->size() != static_cast<std::size_t>(outDim)) throw Error("linear bias does not fit its weight");
        FloatData fb(*bias);
        for (int r = 0; r < rows; ++r) std::memcpy(out.data() + static_cast<std::size_t>(r) * outDim, fb.data(), sizeof(float) * outDim);
        beta = 1.0f;
        t = promote(t, bias->dtype());
    }
    gemm(fx.data(), fw.data(), out.data(), rows, outDim, in, true, beta);
    Shape s = x.shape();
    s.back() = outDim;
    return Array::fromFloats(out, s, t);
}

Array rfft(const Array& a) {
    const int n = a.ndim() ? a.shape(-1) : 0;
    if (n < 1) throw Error("rfft of an empty axis");
    const int bins = n / 2 + 1;
    const std::size_t rows = a.size() / static_cast<std::size_t>(n);
    FloatData in(a);
    Shape s = a.shape();
    s.back() = bins;
    Array out(s, Dtype::complex64);
    auto* dst = reinterpret_cast<float*>(const_cast<std::uint8_t*>(out.bytes()));
    std::vector<kiss_fft_cpx> spec(static_cast<std::size_t>(n));
    if (n % 2 == 0) {
        std::unique_ptr<void, void (*)(void*)> cfg(kiss_fftr_alloc(n, 0, nullptr, nullptr), kiss_fft_free);
        for (std::size_t r = 0; r < rows; ++r) {
            kiss_fftr(static_cast<kiss_fftr_cfg>(cfg.get()), in.data() + r * n, spec.data());
            std::memcpy(dst + r * bins * 2, spec.data(), sizeof(float) * 2 * bins);
        }
    } else {
        std::unique_ptr<void, void (*)(void*)> cfg(kiss_fft_alloc(n, 0, nullptr, nullptr), kiss_fft_free);
        std::vector<kiss_fft_cpx> x(static_cast<std::size_t>(n));
        for (std::size_t r = 0; r < rows; ++r) {
            for (int i = 0; i < n; ++i) x[static_cast<std::size_t>(i)] = {in.data()[r * n + i], 0.0f};
            kiss_fft(static_cast<kiss_fft_cfg>(cfg.get()), x.data(), spec.data());
            std::memcpy(dst + r * bins * 2, spec.data(), sizeof(float) * 2 * bins);
        }
    }
    return out;
}

Array layerNorm(const Array& x, const std::optional<Array>& weight, const std::optional<Array>& bias, float eps) {
    const int d = x.shape(-1);
    const std::size_t rows = x.size() / static_cast<std::size_t>(std::max(d, 1));
    FloatData fx(x);
    std::vector<float> w, b;
    if (weight) w = weight->toFloats();
    if (bias) b = bias->toFloats();
    if ((weight && w.size() != static_cast<std::size_t>(d)) || (bias && b.size() != static_cast<std::size_t>(d)))
        throw Error("layer norm parameters do not fit " + shapeString(x.shape()));
    std::vector<float> out(x.size());
    for (std::size_t r = 0; r < rows; ++r) {
        const float* p = fx.data() + r * d;
        double m = 0.0;
        for (int i = 0; i < d; ++i) m += p[i];
        m /= d;
        double v = 0.0;
        for (int i = 0; i < d; ++i) v += (p[i] - m) * (p[i] - m);
        v /= d;
        const auto inv = static_cast<float>(1.0 / std::sqrt(v + eps));
        for (int i = 0; i < d; ++i) {
            float y = (p[i] - static_cast<float>(m)) * inv;
            if (weight) y *= w[static_cast<std::size_t>(i)];
            if (bias) y += b[static_cast<std::size_t>(i)];
            out[r * d + static_cast<std::size_t>(i)] = y;
        }
    }
    return Array::fromFloats(out, x.shape(), x.dtype() == Dtype::complex64 ? Dtype::float32 : x.dtype());
}

Array conv2d(const Array& x, const Array& weight, std::pair<int, int> stride, std::pair<int, int> padding, int groups) {
    if (x.ndim() != 4 || weight.ndim() != 4) throw Error("conv2d needs [B, H, W, C] input and [O, KH, KW, I] weight");
    const int B = x.shape(0), H = x.shape(1), W = x.shape(2), C = x.shape(3);
    const int O = weight.shape(0), KH = weight.shape(1), KW = weight.shape(2), CG = weight.shape(3);
    if (groups < 1 || C % groups != 0 || O % groups != 0 || CG != C / groups)
        throw Error("conv2d weight " + shapeString(weight.shape()) + " does not fit input " + shapeString(x.shape()) +
                    " with " + std::to_string(groups) + " groups");
    const auto [sh, sw] = stride;
    const auto [ph, pw] = padding;
    if (sh < 1 || sw < 1 || ph < 0 || pw < 0) throw Error("conv2d stride or padding out of range");
    const int OH = (H + 2 * ph - KH) / sh + 1, OW = (W + 2 * pw - KW) / sw + 1;
    if (H + 2 * ph < KH || W + 2 * pw < KW) throw Error("conv2d input smaller than its kernel");
    const int OG = O / groups;
    FloatData fx(x), fw(weight);
    std::vector<float> out(static_cast<std::size_t>(B) * OH * OW * O, 0.0f);
    const std::size_t patch = static_cast<std::size_t>(KH) * KW * CG;
    if (CG == 1 && OG == 1) {
        // Depthwise: one input channel per output channel.
        for (int b = 0; b < B; ++b)
            for (int oh = 0; oh < OH; ++oh)
                for (int ow = 0; ow < OW; ++ow) {
                    float* o = out.data() + ((static_cast<std::size_t>(b) * OH + oh) * OW + ow) * O;
                    for (int kh = 0; kh < KH; ++kh) {
                        const int ih = oh * sh - ph + kh;
                        if (ih < 0 || ih >= H) continue;
                        for (int kw = 0; kw < KW; ++kw) {
                            const int iw = ow * sw - pw + kw;
                            if (iw < 0 || iw >= W) continue;
                            const float* in = fx.data() + ((static_cast<std::size_t>(b) * H + ih) * W + iw) * C;
                            const float* wk = fw.data() + static_cast<std::size_t>(kh) * KW + kw;
                            for (int c = 0; c < O; ++c) o[c] += in[c] * wk[static_cast<std::size_t>(c) * patch];
                        }
                    }
                }
    } else {
        // Patches gathered per group, then one matrix product per group.
        const std::size_t rows = static_cast<std::size_t>(B) * OH * OW;
        std::vector<float> cols(rows * patch);
        std::vector<float> res(rows * OG);
        for (int g = 0; g < groups; ++g) {
            std::fill(cols.begin(), cols.end(), 0.0f);
            std::size_t r = 0;
            for (int b = 0; b < B; ++b)
                for (int oh = 0; oh < OH; ++oh)
                    for (int ow = 0; ow < OW; ++ow, ++r) {
                        float* row = cols.data() + r * patch;
                        for (int kh = 0; kh < KH; ++kh) {
                            const int ih = oh * sh - ph + kh;
                            if (ih < 0 || ih >= H) continue;
                            for (int kw = 0; kw < KW; ++kw) {
                                const int iw = ow * sw - pw + kw;
                                if (iw < 0 || iw >= W) continue;
                                std::memcpy(row + (static_cast<std::size_t>(kh) * KW + kw) * CG,
                                            fx.data() + ((static_cast<std::size_t>(b) * H + ih) * W + iw) * C + g * CG,
                                            sizeof(float) * CG);
                            }
                        }
                    }
            gemm(cols.data(), fw.data() + static_cast<std::size_t>(g) * OG * patch, res.data(), static_cast<int>(rows), OG,
                 static_cast<int>(patch), true);
            for (std::size_t i = 0; i < rows; ++i)
                std::memcpy(out.data() + i * O + static_cast<std::size_t>(g) * OG, res.data() + i * OG, sizeof(float) * OG);
        }
    }
    return Array::fromFloats(out, {B, OH, OW, O}, promote(x.dtype(), weight.dtype()));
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
    const auto* w = packed.data<std::uint32_t>();
    const std::vector<float> s = scales.toFloats(), b = biases.toFloats();
    std::vector<float> out(rows * static_cast<std::size_t>(cols));
    const std::uint32_t maskBits = (1u << bits) - 1u;
    for (std::size_t r = 0; r < rows; ++r) {
        const std::uint32_t* row = w + r * words;
        for (int c = 0; c < cols; ++c) {
            // Values form one little-endian bit stream over the row's words.
            const std::size_t bit = static_cast<std::size_t>(c) * bits;
            const std::size_t word = bit / 32, shift = bit % 32;
            std::uint64_t chunk = row[word];
            if (shift + bits > 32) chunk |= static_cast<std::uint64_t>(row[word + 1]) << 32;
            const auto q = static_cast<float>((chunk >> shift) & maskBits);
            const std::size_t g = r * groups + static_cast<std::size_t>(c / groupSize);
            out[r * cols + static_cast<std::size_t>(c)] = s[g] * q + b[g];
        }
    }
    Shape shape = packed.shape();
    shape.back() = cols;
    return Array::fromFloats(out, shape, scales.dtype());
}

Quantized quantize(const Array& w, int groupSize, int bits) {
    if (!supportedQuantization(groupSize, bits)) throw Error("unsupported quantization");
    const int cols = w.shape(-1);
    if (cols % groupSize != 0 || (static_cast<long long>(cols) * bits) % 32 != 0) throw Error("row length does not fit the quantization");
    const std::size_t rows = w.size() / static_cast<std::size_t>(cols);
    const int groups = cols / groupSize, words = cols * bits / 32;
    const std::vector<float> v = w.toFloats();
    std::vector<float> s(rows * groups), b(rows * groups);
    auto packedBuf = std::make_shared<std::vector<std::uint8_t>>(rows * words * 4, 0);
    auto* packed = reinterpret_cast<std::uint32_t*>(packedBuf->data());
    const float levels = static_cast<float>((1u << bits) - 1u);
    for (std::size_t r = 0; r < rows; ++r)
        for (int g = 0; g < groups; ++g) {
            const float* p = v.data() + r * cols + static_cast<std::size_t>(g) * groupSize;
            const float lo = *std::min_element(p, p + groupSize), hi = *std::max_element(p, p + groupSize);
            const float scale = hi > lo ? (hi - lo) / levels : 1.0f;
            s[r * groups + g] = scale;
            b[r * groups + g] = lo;
            for (int i = 0; i < groupSize; ++i) {
                const auto q = static_cast<std::uint64_t>(std::clamp(std::round((p[i] - lo) / scale), 0.0f, levels));
                const std::size_t bit = (static_cast<std::size_t>(g) * groupSize + i) * bits;
                std::uint32_t* row = packed + r * words;
                row[bit / 32] |= static_cast<std::uint32_t>(q << (bit % 32));
                if (bit % 32 + bits > 32) row[bit / 32 + 1] |= static_cast<std::uint32_t>(q >> (32 - bit % 32));
            }
        }
    Shape ps = w.shape(), ss = w.shape();
    ps.back() = words;
    ss.back() = groups;
    return {Array(ps, Dtype::uint32, packedBuf), Array::fromFloats(s, ss, w.dtype()), Array::fromFloats(b, ss, w.dtype())};
}

}  // namespace platform::mlx
