#pragma once
// Weight precision of the unified Parakeet encoders; picks the "_int8" or the plain bundle.
#include <array>
#include <optional>
#include <string_view>
#include <utility>

#include "models/RawValue.hpp"

namespace vocalith {

enum class UnifiedEncoderPrecision { int8, fp16 };

namespace detail {
inline constexpr std::array<std::pair<UnifiedEncoderPrecision, std::string_view>, 2> unifiedEncoderPrecisionRaw{{
    {UnifiedEncoderPrecision::int8, "int8"},
    {UnifiedEncoderPrecision::fp16, "fp16"},
}};
}  // namespace detail

constexpr std::string_view rawValue(UnifiedEncoderPrecision precision) {
    return detail::rawOf(detail::unifiedEncoderPrecisionRaw, precision);
}

template <>
inline std::optional<UnifiedEncoderPrecision> fromRawValue<UnifiedEncoderPrecision>(std::string_view raw) {
    return detail::lookupRaw(detail::unifiedEncoderPrecisionRaw, raw);
}

template <>
struct CaseList<UnifiedEncoderPrecision> {
    static constexpr std::array<UnifiedEncoderPrecision, 2> values{UnifiedEncoderPrecision::int8,
                                                                    UnifiedEncoderPrecision::fp16};
};

}  // namespace vocalith
