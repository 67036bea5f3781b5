#pragma once
// Weight precision of the Canary encoder and decoder; its raw value doubles as the download variant.
#include <array>
#include <optional>
#include <string_view>
#include <utility>

#include "models/RawValue.hpp"

namespace vocalith {

enum class CanaryPrecision { int4, fp16, int8 };

template <>
struct RawValues<CanaryPrecision> {
    static constexpr std::array<std::pair<CanaryPrecision, std::string_view>, 3> table{{
        {CanaryPrecision::int4, "int4"},
        {CanaryPrecision::fp16, "fp16"},
        {CanaryPrecision::int8, "int8"},
    }};
};

}  // namespace vocalith
