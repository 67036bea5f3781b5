#pragma once
// The signal-processing routines the package calls, with the platform's argument order: pointers
// with strides, then the element count. Lengths are unsigned counts, strides signed.
#include <cstddef>
#include <cstdint>

namespace platform::accelerate {

using vDSP_Length = std::size_t;
using vDSP_Stride = std::ptrdiff_t;

enum class vDSP_DFT_Direction : int { FORWARD = 1, INVERSE = -1 };

// Opaque set-up of an out-of-place split-complex DFT of one length.
struct vDSP_DFT_SetupStruct;
using vDSP_DFT_Setup = vDSP_DFT_SetupStruct*;

// Returns null when no transform of that length can be made (length 0). `previous` is accepted for
// the platform's sharing of tables and may be null.
vDSP_DFT_Setup vDSP_DFT_zop_CreateSetup(vDSP_DFT_Setup previous, vDSP_Length length,
                                        vDSP_DFT_Direction direction);
// Unscaled: X[k] = sum x[n] e^(-+2 pi i k n / N). Input and output may not overlap.
void vDSP_DFT_Execute(vDSP_DFT_Setup setup, const float* inReal, const float* inImag, float* outReal,
                      float* outImag);
void vDSP_DFT_DestroySetup(vDSP_DFT_Setup setup);

// c = a * b
void vDSP_vmul(const float* a, vDSP_Stride ia, const float* b, vDSP_Stride ib, float* c, vDSP_Stride ic,
               vDSP_Length n);
// d = a * b + c, b a scalar
void vDSP_vsma(const float* a, vDSP_Stride ia, const float* b, const float* c, vDSP_Stride ic, float* d,
               vDSP_Stride id, vDSP_Length n);
// c = a * a
void vDSP_vsq(const float* a, vDSP_Stride ia, float* c, vDSP_Stride ic, vDSP_Length n);
// c = a + b
void vDSP_vadd(const float* a, vDSP_Stride ia, const float* b, vDSP_Stride ib, float* c, vDSP_Stride ic,
               vDSP_Length n);
void vDSP_vclr(float* c, vDSP_Stride ic, vDSP_Length n);
// c = a * b, b a scalar
void vDSP_vsmul(const float* a, vDSP_Stride ia, const float* b, float* c, vDSP_Stride ic, vDSP_Length n);
// c = a + b, b a scalar
void vDSP_vsadd(const float* a, vDSP_Stride ia, const float* b, float* c, vDSP_Stride ic, vDSP_Length n);
// c = max(a, *b): values below the threshold are raised to it
void vDSP_vthr(const float* a, vDSP_Stride ia, const float* b, float* c, vDSP_Stride ic, vDSP_Length n);
// d = min(max(a, *low), *high)
void vDSP_vclip(const float* a, vDSP_Stride ia, const float* low, const float* high, float* d, vDSP_Stride id,
                vDSP_Length n);
// *c = mean of a[i]^2; 0 for n = 0
void vDSP_measqv(const float* a, vDSP_Stride ia, float* c, vDSP_Length n);
// *c = sum a[i] * b[i]
void vDSP_dotpr(const float* a, vDSP_Stride ia, const float* b, vDSP_Stride ib, float* c, vDSP_Length n);
// *c = sum a[i]
void vDSP_sve(const float* a, vDSP_Stride ia, float* c, vDSP_Length n);
// *c = max a[i]; -infinity for n = 0
void vDSP_maxv(const float* a, vDSP_Stride ia, float* c, vDSP_Length n);
// *c = max a[i] and *i its element index (the first one holding the maximum), counted in elements
// of a, i.e. a multiple of the stride.
void vDSP_maxvi(const float* a, vDSP_Stride ia, float* c, vDSP_Length* i, vDSP_Length n);
// C (M x N) = A (M x P) * B (P x N), row-major; strides step whole elements.
void vDSP_mmul(const float* a, vDSP_Stride ia, const float* b, vDSP_Stride ib, float* c, vDSP_Stride ic,
               vDSP_Length m, vDSP_Length n, vDSP_Length p);

}  // namespace platform::accelerate
