#pragma once
// How a model is loaded. Everything runs on the CPU here; the compute units and the GPU
// precision switch are recorded so that the code choosing them stays observable.
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace platform::coreml {

// The platform's raw values.
enum class MLComputeUnits : int {
    cpuOnly = 0,
    cpuAndGPU = 1,
    all = 2,
    cpuAndNeuralEngine = 3,
};

inline constexpr std::array<MLComputeUnits, 4> allMLComputeUnits{
    MLComputeUnits::cpuOnly, MLComputeUnits::cpuAndGPU, MLComputeUnits::all, MLComputeUnits::cpuAndNeuralEngine};

constexpr int rawValue(MLComputeUnits units) { return static_cast<int>(units); }

constexpr std::optional<MLComputeUnits> computeUnitsFromRawValue(int raw) {
    for (auto u : allMLComputeUnits) {
        if (rawValue(u) == raw) return u;
    }
    return std::nullopt;
}

constexpr std::string_view computeUnitsName(MLComputeUnits units) {
    switch (units) {
        case MLComputeUnits::cpuOnly: return "cpuOnly";
        case MLComputeUnits::cpuAndGPU: return "cpuAndGPU";
        case MLComputeUnits::all: return "all";
        case MLComputeUnits::cpuAndNeuralEngine: return "cpuAndNeuralEngine";
    }
    return "unknown";
}

struct MLModelConfiguration {
    MLComputeUnits computeUnits = MLComputeUnits::all;
    bool allowLowPrecisionAccumulationOnGPU = false;
    // Which function of a multi-function bundle to load; none loads the default one.
    std::optional<std::string> functionName;
    // Threads one prediction may use, the calling thread included; 0 is one per core. Unset is
    // one: callers that run predictions side by side bring their own parallelism, and small
    // per-step models only lose to the hand-offs.
    std::optional<int> cpuThreadCount;
};

}  // namespace platform::coreml
