#pragma once
// The vImage planar conversions the package uses.
#include <cstddef>
#include <cstdint>

namespace platform::accelerate {

using vImagePixelCount = std::size_t;
using vImage_Error = std::ptrdiff_t;
constexpr vImage_Error kvImageNoError = 0;
constexpr vImage_Error kvImageBufferSizeMismatch = -21766;

struct vImage_Buffer {
    void* data = nullptr;
    vImagePixelCount height = 0;
    vImagePixelCount width = 0;
    std::size_t rowBytes = 0;
};

// IEEE half (bit patterns) to float, row by row. Buffers must have the same height and width.
vImage_Error vImageConvert_Planar16FtoPlanarF(const vImage_Buffer* src, const vImage_Buffer* dest,
                                              std::uint32_t flags);

// One half-precision bit pattern as a float (also used by the planar conversion).
float halfToFloat(std::uint16_t bits);

}  // namespace platform::accelerate
