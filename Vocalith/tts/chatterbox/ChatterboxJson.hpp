#pragma once
// JSON helpers of the Chatterbox asset readers; included only by their .cpp files.
#include <cstdint>
#include <limits>

#include <nlohmann/json.hpp>

namespace vocalith::chatterbox_json {

// A whole number that fits a signed 64-bit integer; false for anything else.
inline bool readInt(const nlohmann::json& v, std::int64_t& out) {
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
        out = static_cast<std::int64_t>(u);
        return true;
    }
    if (v.is_number_integer()) {
        out = v.get<std::int64_t>();
        return true;
    }
    return false;
}

}  // namespace vocalith::chatterbox_json
