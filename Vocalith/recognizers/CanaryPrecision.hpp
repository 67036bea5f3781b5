#pragma once
// Weight precision of the Canary encoder and decoder; its raw value doubles as the download variant.
#include <array>
#include <optional>
#include <string_view>
#include <utility>

#include "models/RawValue.hpp"

namespace vocalith {

enum class CanaryPrecision { int4, fp16, int8 };

namespace detail {
inline constexpr std::array<std::pair<CanaryPrecision, std::string_view>, 3> canaryPrecisionRaw{{
    {CanaryPrecision::int4, "int4"},
    {CanaryPrecision::fp16, "fp16"},
    {CanaryPrecision::int8, "int8"},
}};
}  // namespace detail

constexpr std::string_view rawValue(CanaryPrecision precision) {
    return detail::rawOf(detail::canaryPrecisionRaw, precision);
}

template <>
inline std::optional<CanaryPrecision> fromRawValue<CanaryPrecision>(std::string_view raw) {
    return detail::lookupRaw(detail::canaryPrecisionRaw, raw);
}

template <>
struct CaseList<CanaryPrecision> {
    static constexpr std::array<CanaryPrecision, 3> values{CanaryPrecision::int4, CanaryPrecision::fp16,
                                                            CanaryPrecision::int8};
};

}  // namespace vocalith
