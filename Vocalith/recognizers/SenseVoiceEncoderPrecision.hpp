#pragma once
// Weight precision of the SenseVoice encoder; the raw value picks the file and the download variant.
#include <array>
#include <string_view>
#include <utility>

#include "models/RawValue.hpp"

namespace vocalith {

enum class SenseVoiceEncoderPrecision { fp16, int8, fp32 };

template <>
struct RawValues<SenseVoiceEncoderPrecision> {
    static constexpr std::array<std::pair<SenseVoiceEncoderPrecision, std::string_view>, 3> table{{
        {SenseVoiceEncoderPrecision::fp16, "fp16"},
        {SenseVoiceEncoderPrecision::int8, "int8"},
        {SenseVoiceEncoderPrecision::fp32, "fp32"},
    }};
};

}  // namespace vocalith
