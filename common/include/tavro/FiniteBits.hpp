#pragma once
// Finiteness of IEEE values by their exponent bits alone: all ones is infinity or no number.
// Adding the exponent's lowest bit to the masked exponent carries into the top bit exactly then,
// so a run is judged by one OR of integer sums, which vectorizes without any floating-point
// semantics. Every reader of outside numbers checks with it: model outputs, audio samples.
#include <bit>
#include <cstddef>
#include <cstdint>

namespace tavro {

template <typename E>
struct ExponentBits;
template <>
struct ExponentBits<float> {
    using Bits = std::uint32_t;
    static constexpr Bits mask = 0x7F800000u, low = 0x00800000u, top = 0x80000000u;
};
template <>
struct ExponentBits<double> {
    using Bits = std::uint64_t;
    static constexpr Bits mask = 0x7FF0000000000000ull, low = 0x0010000000000000ull, top = 0x8000000000000000ull;
};
template <>
struct ExponentBits<std::uint16_t> {  // half bits
    using Bits = std::uint16_t;
    static constexpr Bits mask = 0x7C00u, low = 0x0400u, top = 0x8000u;
};

template <typename E>
bool notFinite(E value) {
    using X = ExponentBits<E>;
    const auto bits = std::bit_cast<typename X::Bits>(value);
    return ((bits & X::mask) + X::low) & X::top;
}

// Whether all of p[0], ..., p[n - 1] are finite: one pass with no branch inside. The inner loop
// has a fixed length, which the compiler vectorizes whole at -O2; the few values after the last
// whole block are judged one at a time.
template <typename E>
bool allFinite(const E* p, std::size_t n) {
    using X = ExponentBits<E>;
    using Bits = typename X::Bits;
    constexpr std::size_t kBlock = 64;
    Bits any = 0;
    std::size_t i = 0;
    for (; i + kBlock <= n; i += kBlock)
        for (std::size_t k = 0; k < kBlock; ++k) any |= static_cast<Bits>((std::bit_cast<Bits>(p[i + k]) & X::mask) + X::low);
    for (; i < n; ++i) any |= static_cast<Bits>((std::bit_cast<Bits>(p[i]) & X::mask) + X::low);
    return !(any & X::top);
}

}  // namespace tavro
