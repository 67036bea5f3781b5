#pragma once
// Settings, recurrent state and per-window result of the voice activity detector.
#include <array>
#include <cstdint>

#include "coreml/MLModelConfiguration.hpp"

namespace vocalith {

struct VadConfig {
    float defaultThreshold = 0.85f;  // a window at or above it is voice-active
    bool debugMode = false;          // carried along; nothing consults it
    platform::coreml::MLComputeUnits computeUnits = platform::coreml::MLComputeUnits::cpuAndNeuralEngine;

    static VadConfig defaultConfig() { return {}; }
};

struct VadState {
    static constexpr int stateLength = 128;
    static constexpr int contextLength = 64;

    std::array<float, stateLength> hiddenState{};
    std::array<float, stateLength> cellState{};
    std::array<float, contextLength> context{};  // last 64 samples of the previous window

    static VadState initial() { return {}; }
    bool operator==(const VadState&) const = default;
};

struct VadResult {
    float probability = 0.0f;
    bool isVoiceActive = false;
    double processingTime = 0.0;  // seconds, state set-up to end of the model call
    VadState outputState;
};

}  // namespace vocalith
