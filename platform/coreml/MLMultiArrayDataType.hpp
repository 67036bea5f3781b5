#pragma once
// Element types of multi-arrays. The values are the platform's own numbers (they show up in
// error texts), so keep them as they are.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace platform::coreml {

enum class MLMultiArrayDataType : std::int32_t {
    float16 = 65552,
    float32 = 65568,
    float64 = 65600,
    int32 = 131104,
};

inline constexpr std::array<MLMultiArrayDataType, 4> allMLMultiArrayDataTypes{
    MLMultiArrayDataType::float16, MLMultiArrayDataType::float32, MLMultiArrayDataType::float64,
    MLMultiArrayDataType::int32};

constexpr std::int32_t rawValue(MLMultiArrayDataType type) { return static_cast<std::int32_t>(type); }

constexpr std::optional<MLMultiArrayDataType> dataTypeFromRawValue(std::int32_t raw) {
    for (auto t : allMLMultiArrayDataTypes) {
        if (rawValue(t) == raw) return t;
    }
    return std::nullopt;
}

// Bytes per element: the low byte of the raw value is the bit width.
constexpr std::size_t elementSize(MLMultiArrayDataType type) {
    return static_cast<std::size_t>(rawValue(type) & 0xff) / 8;
}

constexpr std::string_view dataTypeName(MLMultiArrayDataType type) {
    switch (type) {
        case MLMultiArrayDataType::float16: return "float16";
        case MLMultiArrayDataType::float32: return "float32";
        case MLMultiArrayDataType::float64: return "float64";
        case MLMultiArrayDataType::int32: return "int32";
    }
    return "unknown";
}

}  // namespace platform::coreml
