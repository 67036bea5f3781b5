#pragma once
// Pieces the synthesizer's entry points share: the seed rule and the loaded-or-not checks.
#include <cstdint>
#include <optional>
#include <random>

#include "tts/pockettts/PocketTTSError.hpp"

namespace vocalith::PocketTtsSynthesizer {

inline std::uint64_t resolvedSeed(std::optional<std::uint64_t> seed) {
    if (seed) return *seed;
    std::random_device source;
    return (static_cast<std::uint64_t>(source()) << 32) ^ static_cast<std::uint64_t>(source());
}

template <typename T>
const T& required(const std::optional<T>& value, const char* message) {
    if (!value) throw PocketTTSError::modelNotFound(message);
    return *value;
}

template <typename T>
inline const T& required(const T& pointer, const char* message) {
    if (!pointer) throw PocketTTSError::modelNotFound(message);
    return pointer;
}

}  // namespace vocalith::PocketTtsSynthesizer
