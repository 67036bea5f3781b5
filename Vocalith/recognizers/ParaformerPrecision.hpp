#pragma once
// Weight precision of the Paraformer encoder and decoder; the raw value picks the file names.
#include <array>
#include <string_view>
#include <utility>

#include "models/RawValue.hpp"

namespace vocalith {

enum class ParaformerPrecision { fp16, int8 };

template <>
struct RawValues<ParaformerPrecision> {
    static constexpr std::array<std::pair<ParaformerPrecision, std::string_view>, 2> table{{
        {ParaformerPrecision::fp16, "fp16"},
        {ParaformerPrecision::int8, "int8"},
    }};
};

}  // namespace vocalith
