#pragma once
// Weight precision of the unified Parakeet encoders; picks the "_int8" or the plain bundle.
#include <array>
#include <optional>
#include <string_view>
#include <utility>

#include "models/RawValue.hpp"

namespace vocalith {

enum class UnifiedEncoderPrecision { int8, fp16 };

template <>
struct RawValues<UnifiedEncoderPrecision> {
    static constexpr std::array<std::pair<UnifiedEncoderPrecision, std::string_view>, 2> table{{
        {UnifiedEncoderPrecision::int8, "int8"},
        {UnifiedEncoderPrecision::fp16, "fp16"},
    }};
};

}  // namespace vocalith
