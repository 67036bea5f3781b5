#pragma once
// Which Parakeet TDT v3 encoder bundle to use.
#include <array>
#include <optional>
#include <string_view>
#include <utility>

#include "models/RawValue.hpp"

namespace vocalith {

enum class ParakeetEncoderPrecision { int8, int8V2, int4 };

template <>
struct RawValues<ParakeetEncoderPrecision> {
    static constexpr std::array<std::pair<ParakeetEncoderPrecision, std::string_view>, 3> table{{
        {ParakeetEncoderPrecision::int8, "int8"},
        {ParakeetEncoderPrecision::int8V2, "int8-v2"},
        {ParakeetEncoderPrecision::int4, "int4"},
    }};
};

constexpr std::string_view encoderFileName(ParakeetEncoderPrecision precision) {
    switch (precision) {
        case ParakeetEncoderPrecision::int8V2: return "Encoder_v2.mlmodelc";
        case ParakeetEncoderPrecision::int4: return "EncoderInt4.mlmodelc";
        case ParakeetEncoderPrecision::int8: break;
    }
    return "Encoder.mlmodelc";
}

}  // namespace vocalith
