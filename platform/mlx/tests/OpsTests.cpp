#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <dirent.h>
#include <random>

#include "mlx/Layers.hpp"
#include "mlx/Ops.hpp"

using namespace platform::mlx;

namespace {

std::vector<float> randomValues(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (auto& x : v) x = d(rng);
    return v;
}

Array randomArray(const Shape& s, unsigned seed) {
    std::size_t n = 1;
    for (int d : s) n *= static_cast<std::size_t>(d);
    return Array::fromFloats(randomValues(n, seed), s);
}

void expectNear(const std::vector<float>& got, const std::vector<float>& want, float tol) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], tol) << "element " << i;
}

int threadCount() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n;
}

}  // namespace

TEST(MlxOps, BatchedMatmulBroadcastsAndMatchesTheSum) {
    const Array a = randomArray({2, 3, 4, 5}, 1), b = randomArray({3, 5, 6}, 2);
    const Array c = matmul(a, b);
    ASSERT_EQ(c.shape(), (Shape{2, 3, 4, 6}));
    const auto av = a.toFloats(), bv = b.toFloats();
    std::vector<float> want;
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 3; ++j)
            for (int m = 0; m < 4; ++m)
                for (int n = 0; n < 6; ++n) {
                    double s = 0;
                    for (int k = 0; k < 5; ++k) s += av[((i * 3 + j) * 4 + m) * 5 + k] * bv[(j * 5 + k) * 6 + n];
                    want.push_back(static_cast<float>(s));
                }
    expectNear(c.toFloats(), want, 1e-5f);
    // linear is x · Wᵀ + b
    const Array w = randomArray({6, 5}, 3), bias = randomArray({6}, 4);
    const Array y = linear(a, w, bias);
    expectNear(y.toFloats(), add(matmul(a, transpose(w)), bias).toFloats(), 1e-5f);
    EXPECT_THROW(matmul(a, randomArray({4, 6}, 5)), Error);
}

TEST(MlxOps, MatrixProductsStartNoThreads) {
    const int before = threadCount();
    const Array a = randomArray({256, 256}, 6);
    for (int i = 0; i < 3; ++i) (void)matmul(a, a);
    EXPECT_EQ(threadCount(), before);
}

TEST(MlxOps, Conv1dMatchesTheDirectSumForPlainStridedAndDepthwise) {
    struct Case {
        int cin, cout, k, stride, pad, groups;
    };
    for (const Case c : {Case{3, 4, 3, 1, 1, 1}, Case{4, 2, 3, 2, 1, 1}, Case{4, 4, 5, 1, 2, 4}, Case{4, 6, 1, 1, 0, 2}}) {
        const int B = 2, T = 7;
        const Array x = randomArray({B, T, c.cin}, 7), w = randomArray({c.cout, c.k, c.cin / c.groups}, 8);
        const Array y = conv1d(x, w, c.stride, c.pad, c.groups);
        const int To = (T + 2 * c.pad - c.k) / c.stride + 1;
        ASSERT_EQ(y.shape(), (Shape{B, To, c.cout}));
        const auto xv = x.toFloats(), wv = w.toFloats();
        const int cg = c.cin / c.groups, og = c.cout / c.groups;
        std::vector<float> want;
        for (int b = 0; b < B; ++b)
            for (int t = 0; t < To; ++t)
                for (int o = 0; o < c.cout; ++o) {
                    double s = 0;
                    const int g = o / og;
                    for (int k = 0; k < c.k; ++k) {
                        const int it = t * c.stride - c.pad + k;
                        if (it < 0 || it >= T) continue;
                        for (int i = 0; i < cg; ++i) s += xv[(b * T + it) * c.cin + g * cg + i] * wv[(o * c.k + k) * cg + i];
                    }
                    want.push_back(static_cast<float>(s));
                }
        expectNear(y.toFloats(), want, 1e-5f);
    }
}

TEST(MlxOps, Conv2dMatchesTheDirectSum) {
    for (const int groups : {1, 3}) {
        const int B = 1, H = 5, W = 6, C = 3, O = groups == 1 ? 2 : 3;
        const Array x = randomArray({B, H, W, C}, 9), w = randomArray({O, 3, 3, C / groups}, 10);
        const Array y = conv2d(x, w, {2, 2}, {1, 1}, groups);
        const int OH = (H + 2 - 3) / 2 + 1, OW = (W + 2 - 3) / 2 + 1;
        ASSERT_EQ(y.shape(), (Shape{B, OH, OW, O}));
        const auto xv = x.toFloats(), wv = w.toFloats();
        const int cg = C / groups, og = O / groups;
        std::vector<float> want;
        for (int oh = 0; oh < OH; ++oh)
            for (int ow = 0; ow < OW; ++ow)
                for (int o = 0; o < O; ++o) {
                    double s = 0;
                    for (int kh = 0; kh < 3; ++kh)
                        for (int kw = 0; kw < 3; ++kw) {
                            const int ih = oh * 2 - 1 + kh, iw = ow * 2 - 1 + kw;
                            if (ih < 0 || ih >= H || iw < 0 || iw >= W) continue;
                            for (int i = 0; i < cg; ++i)
                                s += xv[(ih * W + iw) * C + (o / og) * cg + i] * wv[((o * 3 + kh) * 3 + kw) * cg + i];
                        }
                    want.push_back(static_cast<float>(s));
                }
        expectNear(y.toFloats(), want, 1e-5f);
    }
}

TEST(MlxOps, AttentionIsSoftmaxOfScaledScoresWithTheAdditiveMask) {
    const int B = 1, H = 2, Tq = 3, Tk = 4, D = 5;
    const Array q = randomArray({B, H, Tq, D}, 11), k = randomArray({B, H, Tk, D}, 12), v = randomArray({B, H, Tk, D}, 13);
    std::vector<float> maskValues(Tq * Tk, 0.0f);
    maskValues[1] = -1e9f;  // query 0 does not see key 1
    const Array mask = Array::fromFloats(maskValues, {Tq, Tk});
    const float scale = 0.37f;
    const Array out = scaledDotProductAttention(q, k, v, scale, mask);
    const auto qv = q.toFloats(), kv = k.toFloats(), vv = v.toFloats();
    std::vector<float> want;
    for (int h = 0; h < H; ++h)
        for (int i = 0; i < Tq; ++i) {
            std::vector<double> w(Tk);
            double total = 0;
            for (int j = 0; j < Tk; ++j) {
                double s = 0;
                for (int d = 0; d < D; ++d) s += qv[(h * Tq + i) * D + d] * kv[(h * Tk + j) * D + d];
                w[j] = std::exp(s * scale + maskValues[i * Tk + j]);
                total += w[j];
            }
            for (int d = 0; d < D; ++d) {
                double o = 0;
                for (int j = 0; j < Tk; ++j) o += w[j] / total * vv[(h * Tk + j) * D + d];
                want.push_back(static_cast<float>(o));
            }
        }
    expectNear(out.toFloats(), want, 1e-5f);
    const Array causal = additiveCausalMask(3);
    expectNear(causal.toFloats(), {0, -1e9f, -1e9f, 0, 0, -1e9f, 0, 0, 0}, 0.0f);
}

TEST(MlxOps, RealFftMatchesTheDirectTransformForEvenAndOddLengths) {
    for (const int n : {512, 8, 7}) {
        const Array x = randomArray({2, n}, 14);
        const Array spec = rfft(x);
        ASSERT_EQ(spec.shape(), (Shape{2, n / 2 + 1}));
        ASSERT_EQ(spec.dtype(), Dtype::complex64);
        const auto xv = x.toFloats();
        const float* got = spec.data<float>();
        for (int r = 0; r < 2; ++r)
            for (int b = 0; b <= n / 2; ++b) {
                std::complex<double> s = 0;
                for (int t = 0; t < n; ++t) s += static_cast<double>(xv[r * n + t]) * std::polar(1.0, -2.0 * M_PI * b * t / n);
                EXPECT_NEAR(got[2 * (r * (n / 2 + 1) + b)], s.real(), 1e-3);
                EXPECT_NEAR(got[2 * (r * (n / 2 + 1) + b) + 1], s.imag(), 1e-3);
            }
        const auto mag = abs(spec).toFloats();
        EXPECT_NEAR(mag[0], std::hypot(got[0], got[1]), 1e-5);
    }
}

TEST(MlxOps, DequantizationIsScaleTimesValuePlusBias) {
    // Hand-packed 4-bit row: values 0..7 in one word, little-endian nibbles.
    std::uint32_t word = 0;
    for (std::uint32_t i = 0; i < 8; ++i) word |= i << (4 * i);
    auto buf = std::make_shared<std::vector<std::uint8_t>>(4);
    std::memcpy(buf->data(), &word, 4);
    const Array packed({1, 1}, Dtype::uint32, buf);
    const Array scales = Array::fromFloats({0.5f, 2.0f}, {1, 2}), biases = Array::fromFloats({-1.0f, 3.0f}, {1, 2});
    expectNear(dequantize(packed, scales, biases, 4, 4).toFloats(), {-1, -0.5f, 0, 0.5f, 11, 13, 15, 17}, 0.0f);
    EXPECT_THROW(dequantize(packed, scales, biases, 4, 7), Error);
    // Round trips within half a step for the widths a checkpoint may use (3 bits crosses words).
    for (const int bits : {2, 3, 4, 8}) {
        const Array w = randomArray({3, 64}, 15);
        const Quantized qz = quantize(w, 32, bits);
        const Array back = dequantize(qz.packed, qz.scales, qz.biases, 32, bits);
        const float step = 2.0f / static_cast<float>((1 << bits) - 1);
        expectNear(back.toFloats(), w.toFloats(), step / 2 + 1e-5f);
    }
}

TEST(MlxOps, ReductionsSoftmaxAndNormsMatchTheirFormulas) {
    const Array x = Array::fromFloats({1, 2, 3, 4, 6, 8}, {3, 2});
    // Columns {1, 3, 6} and {2, 4, 8}.
    const auto sampleVar = [](std::vector<double> c) {
        double m = 0;
        for (double v : c) m += v / c.size();
        double ss = 0;
        for (double v : c) ss += (v - m) * (v - m);
        return static_cast<float>(ss / (c.size() - 1));
    };
    expectNear(mean(x, 0, true).toFloats(), {10.0f / 3, 14.0f / 3}, 1e-6f);
    expectNear(variance(x, 0, true, 1).toFloats(), {sampleVar({1, 3, 6}), sampleVar({2, 4, 8})}, 1e-5f);
    EXPECT_EQ(mean(x, 0, true).shape(), (Shape{1, 2}));
    EXPECT_EQ(argmax(Array::fromFloats({1, 5, 5, 2}, {1, 4}), -1).toInts(), std::vector<std::int32_t>{1});
    const auto sm = softmax(Array::fromFloats({0, std::log(3.0f)}, {2})).toFloats();
    expectNear(sm, {0.25f, 0.75f}, 1e-6f);
    const auto ln = layerNorm(Array::fromFloats({1, 3}, {1, 2}), Array::fromFloats({2, 2}, {2}), Array::fromFloats({1, 1}, {2}), 0.0f);
    expectNear(ln.toFloats(), {-1, 3}, 1e-5f);
}

TEST(MlxOps, BroadcastPromotionAndBfloat16Rounding) {
    const Array a = Array::fromFloats({1, 2, 3, 4, 5, 6}, {2, 3}), row = Array::fromFloats({10, 20, 30}, {3});
    expectNear((a + row).toFloats(), {11, 22, 33, 14, 25, 36}, 0.0f);
    expectNear((a * Array::fromFloats({2, 3}, {2, 1})).toFloats(), {2, 4, 6, 12, 15, 18}, 0.0f);
    EXPECT_THROW(a + Array::fromFloats({1, 2}, {2}), Error);
    const Array h = astype(a, Dtype::bfloat16);
    EXPECT_EQ((h * 2.0f).dtype(), Dtype::bfloat16);
    EXPECT_EQ((h + a).dtype(), Dtype::float32);
    EXPECT_EQ((astype(a, Dtype::float16) + h).dtype(), Dtype::float32);
    // 1 + 2^-9 is not a bfloat16: it rounds to even (1), 1 + 3·2^-9 rounds up to 1 + 2^-7.
    EXPECT_EQ(astype(Array::fromFloats({1.0f + 1.0f / 512, 1.0f + 3.0f / 512}, {2}), Dtype::bfloat16).toFloats(),
              (std::vector<float>{1.0f, 1.0f + 1.0f / 128}));
    // 1/3 in half precision: ten bits of 0101..., the rest rounds down (1365/4096).
    EXPECT_EQ(astype(Array::fromFloats({1.0f / 3}, {1}), Dtype::float16).toFloats()[0], 1365.0f / 4096.0f);
    // The padding-mask pattern: frame indices compared with a length, then a select.
    const Array valid = less(arange(0, 4).reshape({1, 4}), Array::fromInts({2}, {1, 1}));
    EXPECT_EQ(valid.dtype(), Dtype::boolean);
    expectNear(where(valid, Array::fromFloats({5, 6, 7, 8}, {1, 4}), Array::scalar(0.0f)).toFloats(), {5, 6, 0, 0}, 0.0f);
}

TEST(MlxOps, ViewsCopyTheRightElements) {
    const Array x = arange(0.0f, 12.0f, 1.0f);
    // Overlapping frames of 4 with hop 2, as the front end frames audio.
    expectNear(asStrided(x, {5, 4}, {2, 1}, 0).toFloats(), {0, 1, 2, 3, 2, 3, 4, 5, 4, 5, 6, 7, 6, 7, 8, 9, 8, 9, 10, 11}, 0.0f);
    EXPECT_THROW(asStrided(x, {6, 4}, {2, 1}, 0), Error);
    const Array m = x.reshape({3, 4});
    expectNear(transpose(m, {1, 0}).toFloats(), {0, 4, 8, 1, 5, 9, 2, 6, 10, 3, 7, 11}, 0.0f);
    expectNear(slice(m, 1, 1, 3).toFloats(), {1, 2, 5, 6, 9, 10}, 0.0f);
    EXPECT_EQ(concatenate({m, m}, 1).toFloats()[4], 0.0f);
    EXPECT_EQ(concatenate({m, m}, 0).shape(), (Shape{6, 4}));
    expectNear(take(m, Array::fromInts({2, 0}, {2}), 0).toFloats(), {8, 9, 10, 11, 0, 1, 2, 3}, 0.0f);
    EXPECT_THROW(take(m, Array::fromInts({3}, {1}), 0), Error);
    expectNear(pad(Array::fromFloats({1, 2}, {1, 2}), 1, 1, 0).toFloats(), {0, 1, 2}, 0.0f);
    EXPECT_EQ(stack({m, m}, 0).shape(), (Shape{2, 3, 4}));
    EXPECT_THROW(m.reshape({5, -1}), Error);
}
