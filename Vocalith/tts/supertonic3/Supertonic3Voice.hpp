#pragma once
// The ten preset voices of the model repository.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "models/RawValue.hpp"

namespace vocalith {

enum class Supertonic3Voice { f1, f2, f3, f4, f5, m1, m2, m3, m4, m5 };

template <>
struct RawValues<Supertonic3Voice> {
    static constexpr std::array<std::pair<Supertonic3Voice, std::string_view>, 10> table{{
        {Supertonic3Voice::f1, "F1"},
        {Supertonic3Voice::f2, "F2"},
        {Supertonic3Voice::f3, "F3"},
        {Supertonic3Voice::f4, "F4"},
        {Supertonic3Voice::f5, "F5"},
        {Supertonic3Voice::m1, "M1"},
        {Supertonic3Voice::m2, "M2"},
        {Supertonic3Voice::m3, "M3"},
        {Supertonic3Voice::m4, "M4"},
        {Supertonic3Voice::m5, "M5"},
    }};
};

inline constexpr Supertonic3Voice defaultSupertonic3Voice = Supertonic3Voice::m1;

// The name upper-cased, then matched exactly: "m3" is m3.
std::optional<Supertonic3Voice> supertonic3VoiceFromName(std::string_view name);

// "voice_styles/" + raw value + ".json"
std::string fileName(Supertonic3Voice voice);

}  // namespace vocalith
