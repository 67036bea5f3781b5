#pragma once
// Named compute-unit choices offered to callers; each engine maps them onto its own models.
#include <array>
#include <optional>
#include <string_view>
#include <utility>

#include "coreml/MLModelConfiguration.hpp"
#include "models/RawValue.hpp"

namespace vocalith {

// `default_` because `default` is a keyword; its raw value is still "default".
enum class TtsComputeUnitPreset { default_, allAne, cpuAndGpu, cpuOnly, aneTailGpu };

template <>
struct RawValues<TtsComputeUnitPreset> {
    static constexpr std::array<std::pair<TtsComputeUnitPreset, std::string_view>, 5> table{{
        {TtsComputeUnitPreset::default_, "default"},
        {TtsComputeUnitPreset::allAne, "allAne"},
        {TtsComputeUnitPreset::cpuAndGpu, "cpuAndGpu"},
        {TtsComputeUnitPreset::cpuOnly, "cpuOnly"},
        {TtsComputeUnitPreset::aneTailGpu, "aneTailGpu"},
    }};
};

// The canonical command-line spelling ("all-ane", ...); round-trips through the parser below.
std::string_view cliValue(TtsComputeUnitPreset preset);

// Lower-cases the text and matches it exactly against the accepted spellings; anything else
// (underscores, surrounding spaces) is absent.
std::optional<TtsComputeUnitPreset> ttsComputeUnitPresetFromCliValue(std::string_view text);

// The one compute-unit value for every model of an engine; absent where the preset is mixed or
// left to the engine.
std::optional<platform::coreml::MLComputeUnits> uniformUnits(TtsComputeUnitPreset preset);

}  // namespace vocalith
