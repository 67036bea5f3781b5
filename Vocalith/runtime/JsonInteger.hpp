#pragma once
// Whole numbers out of parsed JSON, for the readers of downloaded files; included only by .cpp
// files that already parse JSON.
#include <cstdint>
#include <limits>
#include <optional>

#include <nlohmann/json.hpp>

namespace vocalith {

// A JSON integer that fits a signed 64-bit integer; nothing for any other value, floats included.
inline std::optional<std::int64_t> jsonInt64(const nlohmann::json& value) {
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return std::nullopt;
}

inline bool jsonInt64(const nlohmann::json& value, std::int64_t& out) {
    const auto parsed = jsonInt64(value);
    if (parsed) out = *parsed;
    return parsed.has_value();
}

// The same, limited to the signed 32-bit range.
inline std::optional<std::int32_t> jsonInt32(const nlohmann::json& value) {
    const auto parsed = jsonInt64(value);
    if (!parsed || *parsed < std::numeric_limits<std::int32_t>::min() ||
        *parsed > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return static_cast<std::int32_t>(*parsed);
}

}  // namespace vocalith
