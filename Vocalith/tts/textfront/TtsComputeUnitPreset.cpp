#include "tts/textfront/TtsComputeUnitPreset.hpp"

#include <string>

#include "models/TextUtils.hpp"

namespace vocalith {

using platform::coreml::MLComputeUnits;

std::string_view cliValue(TtsComputeUnitPreset preset) {
    switch (preset) {
        case TtsComputeUnitPreset::default_: return "default";
        case TtsComputeUnitPreset::allAne: return "all-ane";
        case TtsComputeUnitPreset::cpuAndGpu: return "cpu-and-gpu";
        case TtsComputeUnitPreset::cpuOnly: return "cpu-only";
        case TtsComputeUnitPreset::aneTailGpu: return "ane-tail-gpu";
    }
    return {};
}

std::optional<TtsComputeUnitPreset> ttsComputeUnitPresetFromCliValue(std::string_view value) {
    static constexpr std::pair<std::string_view, TtsComputeUnitPreset> spellings[] = {
        {"default", TtsComputeUnitPreset::default_},
        {"all-ane", TtsComputeUnitPreset::allAne},
        {"ane", TtsComputeUnitPreset::allAne},
        {"neural-engine", TtsComputeUnitPreset::allAne},
        {"cpu-and-gpu", TtsComputeUnitPreset::cpuAndGpu},
        {"cpuandgpu", TtsComputeUnitPreset::cpuAndGpu},
        {"gpu", TtsComputeUnitPreset::cpuAndGpu},
        {"cpu-only", TtsComputeUnitPreset::cpuOnly},
        {"cpu", TtsComputeUnitPreset::cpuOnly},
        {"cpuonly", TtsComputeUnitPreset::cpuOnly},
        {"ane-tail-gpu", TtsComputeUnitPreset::aneTailGpu},
        {"anetailgpu", TtsComputeUnitPreset::aneTailGpu},
        {"m5", TtsComputeUnitPreset::aneTailGpu},
    };
    // ASCII folding suffices: every accepted spelling is ASCII without the letters whose
    // non-ASCII forms fold onto ASCII.
    const std::string lowered = text::lowercasedASCII(value);
    for (const auto& [spelling, preset] : spellings) {
        if (spelling == lowered) return preset;
    }
    return std::nullopt;
}

std::optional<MLComputeUnits> uniformUnits(TtsComputeUnitPreset preset) {
    switch (preset) {
        case TtsComputeUnitPreset::allAne: return MLComputeUnits::cpuAndNeuralEngine;
        case TtsComputeUnitPreset::cpuAndGpu: return MLComputeUnits::cpuAndGPU;
        case TtsComputeUnitPreset::cpuOnly: return MLComputeUnits::cpuOnly;
        case TtsComputeUnitPreset::default_:
        case TtsComputeUnitPreset::aneTailGpu: return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace vocalith
