#pragma once
// Per-model compute-unit choices of the engine; an unset field means the engine's default.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "coreml/MLModelConfiguration.hpp"
#include "tts/pockettts/PocketTtsModelPlacement.hpp"

namespace vocalith {

struct PocketTtsComputeUnits {
    using Units = platform::coreml::MLComputeUnits;

    std::optional<Units> conditioner;
    std::optional<Units> flowLM;
    std::optional<Units> flowDecoder;
    std::optional<Units> mimiDecoder;
    std::optional<Units> mimiEncoder;

    // The concrete units of the generation path's four models, in this order.
    struct Resolved {
        Units conditioner;
        Units flowLM;
        Units flowDecoder;
        Units mimiDecoder;
        bool operator==(const Resolved&) const = default;
    };

    static PocketTtsComputeUnits defaultUnits() { return {}; }
    static PocketTtsComputeUnits avoidNeuralEngine();
    static PocketTtsComputeUnits uniform(Units units);

    Resolved resolved(PocketTtsModelPlacement placement) const;

    bool operator==(const PocketTtsComputeUnits&) const = default;
};

// The text of a compute-unit value in log lines; raw values outside the known four read "unknown(v)".
std::string pocketTtsLabel(platform::coreml::MLComputeUnits units);

}  // namespace vocalith

template <>
struct std::hash<vocalith::PocketTtsComputeUnits> {
    std::size_t operator()(const vocalith::PocketTtsComputeUnits& units) const noexcept;
};
