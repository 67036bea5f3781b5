#include "tts/pockettts/PocketTtsComputeUnits.hpp"

namespace vocalith {

using platform::coreml::MLComputeUnits;

PocketTtsComputeUnits PocketTtsComputeUnits::avoidNeuralEngine() {
    return {MLComputeUnits::cpuAndGPU, MLComputeUnits::cpuAndGPU, MLComputeUnits::cpuAndGPU,
            MLComputeUnits::cpuOnly, MLComputeUnits::cpuAndGPU};
}

PocketTtsComputeUnits PocketTtsComputeUnits::uniform(Units units) {
    return {units, units, units, units, units};
}

PocketTtsComputeUnits::Resolved PocketTtsComputeUnits::resolved(PocketTtsModelPlacement placement) const {
    const Units flowDefault =
        placement == PocketTtsModelPlacement::ane ? MLComputeUnits::cpuAndNeuralEngine : MLComputeUnits::all;
    return {conditioner.value_or(MLComputeUnits::all), flowLM.value_or(flowDefault),
            flowDecoder.value_or(MLComputeUnits::all), mimiDecoder.value_or(MLComputeUnits::cpuOnly)};
}

std::string pocketTtsLabel(MLComputeUnits units) {
    switch (units) {
        case MLComputeUnits::cpuOnly: return "cpuOnly";
        case MLComputeUnits::cpuAndGPU: return "cpuAndGPU";
        case MLComputeUnits::all: return "all";
        case MLComputeUnits::cpuAndNeuralEngine: return "cpuAndNeuralEngine";
    }
    return "unknown(" + std::to_string(static_cast<int>(units)) + ")";
}

}  // namespace vocalith

std::size_t std::hash<vocalith::PocketTtsComputeUnits>::operator()(
    const vocalith::PocketTtsComputeUnits& units) const noexcept {
    // Unset hashes apart from every raw value.
    auto part = [](const std::optional<platform::coreml::MLComputeUnits>& u) -> std::size_t {
        return u ? static_cast<std::size_t>(static_cast<int>(*u)) + 1 : 0;
    };
    std::size_t h = 0;
    for (const auto* field : {&units.conditioner, &units.flowLM, &units.flowDecoder, &units.mimiDecoder,
                              &units.mimiEncoder}) {
        h = h * 31 + part(*field);
    }
    return h;
}
