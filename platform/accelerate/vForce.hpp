#pragma once
// Element-wise elementary functions over arrays, the platform's vForce signatures.

namespace platform::accelerate {

// y[i] = sqrt(x[i]) for i < *n
void vvsqrtf(float* y, const float* x, const int* n);
// y[i] = exp(x[i]) for i < *n
void vvexpf(float* y, const float* x, const int* n);
// y[i] = ln(x[i]); NaN for negative or NaN input, -infinity for zero
void vvlogf(float* y, const float* x, const int* n);

}  // namespace platform::accelerate
