// Backing of the vDSP, vForce and vImage stand-ins.
#include <cblas.h>
#include <kiss_fft.h>
#include <kiss_fftr.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "accelerate/WideVectors.hpp"
#include "accelerate/vDSP.hpp"
#include "accelerate/vForce.hpp"
#include "accelerate/vImage.hpp"
#include "coreml/Float16.hpp"

namespace platform::accelerate {

struct vDSP_DFT_SetupStruct {
    vDSP_Length length = 0;
    bool inverse = false;
    kiss_fft_cfg complexCfg = nullptr;
    kiss_fftr_cfg realCfg = nullptr;  // forward, even lengths: real input takes the half-size path
};

vDSP_DFT_Setup vDSP_DFT_zop_CreateSetup(vDSP_DFT_Setup, vDSP_Length length, vDSP_DFT_Direction direction) {
    if (length == 0 || length > static_cast<vDSP_Length>(std::numeric_limits<int>::max())) return nullptr;
    auto* setup = new vDSP_DFT_SetupStruct;
    setup->length = length;
    setup->inverse = direction == vDSP_DFT_Direction::INVERSE;
    setup->complexCfg = kiss_fft_alloc(static_cast<int>(length), setup->inverse ? 1 : 0, nullptr, nullptr);
    if (!setup->inverse && length % 2 == 0 && length >= 4)
        setup->realCfg = kiss_fftr_alloc(static_cast<int>(length), 0, nullptr, nullptr);
    if (!setup->complexCfg) {
        vDSP_DFT_DestroySetup(setup);
        return nullptr;
    }
    return setup;
}

void vDSP_DFT_DestroySetup(vDSP_DFT_Setup setup) {
    if (!setup) return;
    kiss_fft_free(setup->complexCfg);
    kiss_fftr_free(setup->realCfg);
    delete setup;
}

void vDSP_DFT_Execute(vDSP_DFT_Setup setup, const float* inReal, const float* inImag, float* outReal,
                      float* outImag) {
    if (!setup) return;
    const std::size_t n = setup->length;
    thread_local std::vector<kiss_fft_cpx> in, out;
    if (out.size() < n) out.resize(n);

    bool realInput = false;
    if (setup->realCfg) {
        // Any non-zero imaginary part (sign bits aside) leaves a bit set; no early exit, so it vectorises.
        std::uint32_t any = 0;
        for (std::size_t k = 0; k < n; ++k) any |= std::bit_cast<std::uint32_t>(inImag[k]) & 0x7FFFFFFFu;
        realInput = any == 0;
    }
    if (realInput) {
        kiss_fftr(setup->realCfg, inReal, out.data());
        const std::size_t half = n / 2;
        for (std::size_t k = 0; k <= half; ++k) {
            outReal[k] = out[k].r;
            outImag[k] = out[k].i;
        }
        // The upper half of a real signal's spectrum mirrors the lower one.
        for (std::size_t k = half + 1; k < n; ++k) {
            outReal[k] = out[n - k].r;
            outImag[k] = -out[n - k].i;
        }
        return;
    }
    if (in.size() < n) in.resize(n);
    for (std::size_t k = 0; k < n; ++k) in[k] = kiss_fft_cpx{inReal[k], inImag[k]};
    kiss_fft(setup->complexCfg, in.data(), out.data());
    for (std::size_t k = 0; k < n; ++k) {
        outReal[k] = out[k].r;
        outImag[k] = out[k].i;
    }
}

// Unit strides are the common case; keeping them in their own loops lets the compiler vectorise.
#define TAVRO_STRIDED_LOOP(cond, body_unit, body_strided) \
    if (cond) {                                            \
        for (vDSP_Length k = 0; k < n; ++k) body_unit;     \
    } else {                                               \
        for (vDSP_Length k = 0; k < n; ++k) body_strided;  \
    }

void vDSP_vmul(const float* a, vDSP_Stride ia, const float* b, vDSP_Stride ib, float* c, vDSP_Stride ic,
               vDSP_Length n) {
    TAVRO_STRIDED_LOOP(ia == 1 && ib == 1 && ic == 1, c[k] = a[k] * b[k],
                       c[k * ic] = a[k * ia] * b[k * ib])
}

void vDSP_vsma(const float* a, vDSP_Stride ia, const float* b, const float* c, vDSP_Stride ic, float* d,
               vDSP_Stride id, vDSP_Length n) {
    const float s = *b;
    TAVRO_STRIDED_LOOP(ia == 1 && ic == 1 && id == 1, d[k] = a[k] * s + c[k],
                       d[k * id] = a[k * ia] * s + c[k * ic])
}

void vDSP_vsq(const float* a, vDSP_Stride ia, float* c, vDSP_Stride ic, vDSP_Length n) {
    TAVRO_STRIDED_LOOP(ia == 1 && ic == 1, c[k] = a[k] * a[k], c[k * ic] = a[k * ia] * a[k * ia])
}

void vDSP_vadd(const float* a, vDSP_Stride ia, const float* b, vDSP_Stride ib, float* c, vDSP_Stride ic,
               vDSP_Length n) {
    TAVRO_STRIDED_LOOP(ia == 1 && ib == 1 && ic == 1, c[k] = a[k] + b[k],
                       c[k * ic] = a[k * ia] + b[k * ib])
}

void vDSP_vclr(float* c, vDSP_Stride ic, vDSP_Length n) {
    if (ic == 1) {
        if (n) std::memset(c, 0, n * sizeof(float));
        return;
    }
    for (vDSP_Length k = 0; k < n; ++k) c[k * ic] = 0.0f;
}

void vDSP_vsmul(const float* a, vDSP_Stride ia, const float* b, float* c, vDSP_Stride ic, vDSP_Length n) {
    const float s = *b;
    TAVRO_STRIDED_LOOP(ia == 1 && ic == 1, c[k] = a[k] * s, c[k * ic] = a[k * ia] * s)
}

void vDSP_vsadd(const float* a, vDSP_Stride ia, const float* b, float* c, vDSP_Stride ic, vDSP_Length n) {
    const float s = *b;
    TAVRO_STRIDED_LOOP(ia == 1 && ic == 1, c[k] = a[k] + s, c[k * ic] = a[k * ia] + s)
}

// c = max(a, *b): values below the threshold are raised to it (NaN stays NaN)
void vDSP_vthr(const float* a, vDSP_Stride ia, const float* b, float* c, vDSP_Stride ic, vDSP_Length n) {
    const float t = *b;
    TAVRO_STRIDED_LOOP(ia == 1 && ic == 1, c[k] = a[k] < t ? t : a[k], c[k * ic] = a[k * ia] < t ? t : a[k * ia])
}

// d = min(max(a, *low), *high)
void vDSP_vclip(const float* a, vDSP_Stride ia, const float* low, const float* high, float* d, vDSP_Stride id,
                vDSP_Length n) {
    const float lo = *low;
    const float hi = *high;
    TAVRO_STRIDED_LOOP(ia == 1 && id == 1, d[k] = a[k] < lo ? lo : (a[k] > hi ? hi : a[k]),
                       d[k * id] = a[k * ia] < lo ? lo : (a[k * ia] > hi ? hi : a[k * ia]))
}

#undef TAVRO_STRIDED_LOOP

// *c = mean of a[i]^2; 0 for n = 0
void vDSP_measqv(const float* a, vDSP_Stride ia, float* c, vDSP_Length n) {
    float sum = 0.0f;
    for (vDSP_Length k = 0; k < n; ++k) sum += a[k * ia] * a[k * ia];
    *c = n == 0 ? 0.0f : sum / static_cast<float>(n);
}

void vDSP_dotpr(const float* a, vDSP_Stride ia, const float* b, vDSP_Stride ib, float* c, vDSP_Length n) {
    if (n == 0) {
        *c = 0.0f;
        return;
    }
    float sum = 0.0f;
    if (ia == 1 && ib == 1) {
        for (vDSP_Length k = 0; k < n; ++k) sum += a[k] * b[k];
    } else {
        for (vDSP_Length k = 0; k < n; ++k) sum += a[k * ia] * b[k * ib];
    }
    *c = sum;
}

void vDSP_sve(const float* a, vDSP_Stride ia, float* c, vDSP_Length n) {
    float sum = 0.0f;
    for (vDSP_Length k = 0; k < n; ++k) sum += a[k * ia];
    *c = sum;
}

void vDSP_maxv(const float* a, vDSP_Stride ia, float* c, vDSP_Length n) {
    float best = -std::numeric_limits<float>::infinity();
    for (vDSP_Length k = 0; k < n; ++k) best = std::max(best, a[k * ia]);
    *c = best;
}

void vDSP_maxvi(const float* a, vDSP_Stride ia, float* c, vDSP_Length* i, vDSP_Length n) {
    float best = -std::numeric_limits<float>::infinity();
    vDSP_Length at = 0;
    for (vDSP_Length k = 0; k < n; ++k) {
        const float v = a[k * ia];
        if (v > best) {  // strict: the first index of the maximum wins
            best = v;
            at = k * static_cast<vDSP_Length>(ia);
        }
    }
    *c = best;
    *i = at;
}

void vDSP_mmul(const float* a, vDSP_Stride ia, const float* b, vDSP_Stride ib, float* c, vDSP_Stride ic,
               vDSP_Length m, vDSP_Length n, vDSP_Length p) {
    if (m == 0 || n == 0) return;
    if (p == 0) {
        for (vDSP_Length r = 0; r < m; ++r)
            for (vDSP_Length col = 0; col < n; ++col) c[(r * n + col) * ic] = 0.0f;
        return;
    }
    if (ia == 1 && ib == 1 && ic == 1) {
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, static_cast<int>(m), static_cast<int>(n), static_cast<int>(p),
                    1.0f, a, static_cast<int>(p), b, static_cast<int>(n), 0.0f, c, static_cast<int>(n));
        return;
    }
    for (vDSP_Length r = 0; r < m; ++r)
        for (vDSP_Length col = 0; col < n; ++col) {
            float sum = 0.0f;
            for (vDSP_Length k = 0; k < p; ++k) sum += a[(r * p + k) * ia] * b[(k * n + col) * ib];
            c[(r * n + col) * ic] = sum;
        }
}

void vvsqrtf(float* y, const float* x, const int* n) {
    for (int k = 0; k < *n; ++k) y[k] = std::sqrt(x[k]);
}

void vvexpf(float* y, const float* x, const int* n) {
    for (int k = 0; k < *n; ++k) y[k] = std::exp(x[k]);
}

// Natural logarithm written without branches so the loop vectorises. x = 2^k * m with m in
// [sqrt(1/2), sqrt(2)); ln m = 2 atanh(s), s = (m - 1) / (m + 1), |s| < 0.1716, whose odd series
// to s^9 is exact to about 1e-9; the float result is within a few units in the last place.
TAVRO_WIDE_VECTORS void vvlogf(float* y, const float* x, const int* n) {
    constexpr float ln2Hi = 0.693145751953125f;  // few mantissa bits: k * ln2Hi is exact
    constexpr float ln2Lo = 1.42860676533018e-06f;
    constexpr float inf = std::numeric_limits<float>::infinity();
    const int count = *n;
    for (int i = 0; i < count; ++i) {
        const float v = x[i];
        // Subnormals are scaled into the normal range first; both sides are computed so the
        // choice is a select, not a branch.
        const bool subnormal = v < 1.17549435e-38f;
        const float up = v * 8388608.0f;  // 2^23
        const float scaled = subnormal ? up : v;
        std::uint32_t bits = std::bit_cast<std::uint32_t>(scaled);
        // Shift the mantissa range so m lands in [sqrt(1/2), sqrt(2)).
        bits += 0x3F800000u - 0x3F3504F3u;
        const int k = int(bits >> 23) - 127 - (subnormal ? 23 : 0);
        const float m = std::bit_cast<float>((bits & 0x007FFFFFu) + 0x3F3504F3u);
        const float s = (m - 1.0f) / (m + 1.0f);
        const float z = s * s;
        const float series = 2.0f + z * (0.6666666666f + z * (0.4f + z * (0.2857142857f + z * 0.2222222222f)));
        const float fk = float(k);
        float r = fk * ln2Hi + (fk * ln2Lo + s * series);
        r = v == inf ? inf : r;
        r = v == 0.0f ? -inf : r;
        r = !(v >= 0.0f) ? std::numeric_limits<float>::quiet_NaN() : r;  // negative or NaN
        y[i] = r;
    }
}

float halfToFloat(std::uint16_t h) { return platform::coreml::halfToFloat(h); }

vImage_Error vImageConvert_Planar16FtoPlanarF(const vImage_Buffer* src, const vImage_Buffer* dest,
                                              std::uint32_t) {
    if (src->height != dest->height || src->width != dest->width) return kvImageBufferSizeMismatch;
    for (vImagePixelCount row = 0; row < src->height; ++row) {
        const auto* in = reinterpret_cast<const std::uint16_t*>(static_cast<const char*>(src->data) + row * src->rowBytes);
        auto* out = reinterpret_cast<float*>(static_cast<char*>(dest->data) + row * dest->rowBytes);
        for (vImagePixelCount col = 0; col < src->width; ++col) out[col] = halfToFloat(in[col]);
    }
    return kvImageNoError;
}

}  // namespace platform::accelerate
