#pragma once
// Strided single-precision copy: n values from src[0], src[incx], ... to dst[0], dst[incy], ...
#include <cstdint>
#include <cstring>

namespace vocalith {

inline void stridedCopy(std::int64_t n, const float* src, std::int64_t incx, float* dst, std::int64_t incy) {
    if (incx == 1 && incy == 1) {
        if (src != dst && n > 0) std::memmove(dst, src, static_cast<std::size_t>(n) * sizeof(float));
        return;
    }
    for (std::int64_t i = 0; i < n; ++i) dst[i * incy] = src[i * incx];
}

}  // namespace vocalith
