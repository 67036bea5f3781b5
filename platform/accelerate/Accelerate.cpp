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
#define TAVRO_STRIDED_LOOP(cond, body_unit, body_strided)     \
    if (cond) {                                               \
        for (vDSP_Length k = 0; k < count; ++k) body_unit;    \
    } else {                                                  \
        for (vDSP_Length k = 0; k < count; ++k) body_strided; \
    }

void vDSP_vmul(const float* lhs, vDSP_Stride ia, const float* rhs, vDSP_Stride ib, float* out, vDSP_Stride ic,
               vDSP_Length count) {
    TAVRO_STRIDED_LOOP(ia == 1 && ib == 1 && ic == 1, out[k] = lhs[k] * rhs[k],
                       out[k * ic] = lhs[k * ia] * rhs[k * ib])
}

void vDSP_vsma(const float* input, vDSP_Stride ia, const float* scalarPtr, const float* addend, vDSP_Stride ic, float* out,
               vDSP_Stride id, vDSP_Length count) {
    const float scalar = *scalarPtr;
    TAVRO_STRIDED_LOOP(ia == 1 && ic == 1 && id == 1, out[k] = input[k] * scalar + addend[k],
                       out[k * id] = input[k * ia] * scalar + addend[k * ic])
}

void vDSP_vsq(const float* a, vDSP_Stride ia, float* c, vDSP_Stride ic, vDSP_Length count) {
    TAVRO_STRIDED_LOOP(ia == 1 && ic == 1, c[k] = a[k] * a[k], c[k * ic] = a[k * ia] * a[k * ia])
}

void vDSP_vadd(const float* lhs, vDSP_Stride ia, const float* rhs, vDSP_Stride ib, float* out, vDSP_Stride ic,
               vDSP_Length count) {
    TAVRO_STRIDED_LOOP(ia == 1 && ib == 1 && ic == 1, out[k] = lhs[k] + rhs[k],
                       out[k * ic] = lhs[k * ia] + rhs[k * ib])
}

void vDSP_vclr(float* c, vDSP_Stride ic, vDSP_Length count) {
    if (ic == 1) {
        if (count) std::memset(c, 0, count * sizeof(float));
        return;
    }
    for (vDSP_Length k = 0; k < count; ++k) c[k * ic] = 0.0f;
}

void vDSP_vsmul(const float* input, vDSP_Stride ia, const float* scalarPtr, float* out, vDSP_Stride ic, vDSP_Length count) {
    const float scalar = *scalarPtr;
    TAVRO_STRIDED_LOOP(ia == 1 && ic == 1, out[k] = input[k] * scalar, out[k * ic] = input[k * ia] * scalar)
}

void vDSP_vsadd(const float* input, vDSP_Stride ia, const float* scalarPtr, float* out, vDSP_Stride ic, vDSP_Length count) {
    const float scalar = *scalarPtr;
    TAVRO_STRIDED_LOOP(ia == 1 && ic == 1, out[k] = input[k] + scalar, out[k * ic] = input[k * ia] + scalar)
}

// out = max(input, *thresholdPtr): values below the threshold are raised to it (NaN stays NaN)
void vDSP_vthr(const float* input, vDSP_Stride ia, const float* thresholdPtr, float* out, vDSP_Stride ic, vDSP_Length count) {
    const float threshold = *thresholdPtr;
    TAVRO_STRIDED_LOOP(ia == 1 && ic == 1, out[k] = input[k] < threshold ? threshold : input[k],
                       out[k * ic] = input[k * ia] < threshold ? threshold : input[k * ia])
}

// d = min(max(a, *low), *high)
void vDSP_vclip(const float* a, vDSP_Stride ia, const float* low, const float* high, float* d, vDSP_Stride id,
                vDSP_Length count) {
    const float lo = *low;
    const float hi = *high;
    TAVRO_STRIDED_LOOP(ia == 1 && id == 1, d[k] = a[k] < lo ? lo : (a[k] > hi ? hi : a[k]),
                       d[k * id] = a[k * ia] < lo ? lo : (a[k * ia] > hi ? hi : a[k * ia]))
}

#undef TAVRO_STRIDED_LOOP

// *c = mean of a[i]^2; 0 for count = 0
void vDSP_measqv(const float* a, vDSP_Stride ia, float* c, vDSP_Length count) {
    float sum = 0.0f;
    for (vDSP_Length k = 0; k < count; ++k) sum += a[k * ia] * a[k * ia];
    *c = count == 0 ? 0.0f : sum / static_cast<float>(count);
}

void vDSP_dotpr(const float* lhs, vDSP_Stride ia, const float* rhs, vDSP_Stride ib, float* out, vDSP_Length count) {
    if (count == 0) {
        *out = 0.0f;
        return;
    }
    float sum = 0.0f;
    if (ia == 1 && ib == 1) {
        for (vDSP_Length k = 0; k < count; ++k) sum += lhs[k] * rhs[k];
    } else {
        for (vDSP_Length k = 0; k < count; ++k) sum += lhs[k * ia] * rhs[k * ib];
    }
    *out = sum;
}

void vDSP_sve(const float* input, vDSP_Stride ia, float* out, vDSP_Length count) {
    float sum = 0.0f;
    for (vDSP_Length k = 0; k < count; ++k) sum += input[k * ia];
    *out = sum;
}

void vDSP_maxv(const float* input, vDSP_Stride ia, float* out, vDSP_Length count) {
    float best = -std::numeric_limits<float>::infinity();
    for (vDSP_Length k = 0; k < count; ++k) best = std::max(best, input[k * ia]);
    *out = best;
}

void vDSP_maxvi(const float* input, vDSP_Stride ia, float* maxOut, vDSP_Length* indexOut, vDSP_Length count) {
    float best = -std::numeric_limits<float>::infinity();
    vDSP_Length at = 0;
    for (vDSP_Length k = 0; k < count; ++k) {
        const float value = input[k * ia];
        if (value > best) {  // strict: the first index of the maximum wins
            best = value;
            at = k * static_cast<vDSP_Length>(ia);
        }
    }
    *maxOut = best;
    *indexOut = at;
}

void vDSP_mmul(const float* lhs, vDSP_Stride ia, const float* rhs, vDSP_Stride ib, float* out, vDSP_Stride ic,
               vDSP_Length rows, vDSP_Length cols, vDSP_Length inner) {
    if (rows == 0 || cols == 0) return;
    if (inner == 0) {
        for (vDSP_Length row = 0; row < rows; ++row)
            for (vDSP_Length col = 0; col < cols; ++col) out[(row * cols + col) * ic] = 0.0f;
        return;
    }
    if (ia == 1 && ib == 1 && ic == 1) {
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, static_cast<int>(rows), static_cast<int>(cols), static_cast<int>(inner),
                    1.0f, lhs, static_cast<int>(inner), rhs, static_cast<int>(cols), 0.0f, out, static_cast<int>(cols));
        return;
    }
    for (vDSP_Length row = 0; row < rows; ++row)
        for (vDSP_Length col = 0; col < cols; ++col) {
            float sum = 0.0f;
            for (vDSP_Length k = 0; k < inner; ++k) sum += lhs[(row * inner + k) * ia] * rhs[(k * cols + col) * ib];
            out[(row * cols + col) * ic] = sum;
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
TAVRO_WIDE_VECTORS void vvlogf(float* output, const float* input, const int* length) {
    constexpr float ln2Hi = 0.693145751953125f;  // few mantissa bits: k * ln2Hi is exact
    constexpr float ln2Lo = 1.42860676533018e-06f;
    constexpr float inf = std::numeric_limits<float>::infinity();
    const int count = *length;
    for (int i = 0; i < count; ++i) {
        const float value = input[i];
        // Subnormals are scaled into the normal range first; both sides are computed so the
        // choice is a select, not a branch.
        const bool subnormal = value < 1.17549435e-38f;
        const float up = value * 8388608.0f;  // 2^23
        const float scaled = subnormal ? up : value;
        std::uint32_t bits = std::bit_cast<std::uint32_t>(scaled);
        // Shift the mantissa range so m lands in [sqrt(1/2), sqrt(2)).
        bits += 0x3F800000u - 0x3F3504F3u;
        const int exponent = int(bits >> 23) - 127 - (subnormal ? 23 : 0);  // k
        const float mantissa = std::bit_cast<float>((bits & 0x007FFFFFu) + 0x3F3504F3u);  // m
        const float ratio = (mantissa - 1.0f) / (mantissa + 1.0f);  // s
        const float squared = ratio * ratio;
        const float series = 2.0f + squared * (0.6666666666f + squared * (0.4f + squared * (0.2857142857f + squared * 0.2222222222f)));
        const float fk = float(exponent);
        float result = fk * ln2Hi + (fk * ln2Lo + ratio * series);
        result = value == inf ? inf : result;
        result = value == 0.0f ? -inf : result;
        result = !(value >= 0.0f) ? std::numeric_limits<float>::quiet_NaN() : result;  // negative or NaN
        output[i] = result;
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
