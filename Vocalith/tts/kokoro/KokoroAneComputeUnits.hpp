#pragma once
// On which compute units each of the seven Kokoro stage models runs.
#include "coreml/MLModelConfiguration.hpp"
#include "tts/textfront/TtsComputeUnitPreset.hpp"

namespace vocalith {

struct KokoroAneComputeUnits {
    using Units = platform::coreml::MLComputeUnits;

    Units albert = Units::cpuAndNeuralEngine;
    Units postAlbert = Units::cpuAndNeuralEngine;
    Units alignment = Units::cpuAndNeuralEngine;
    Units prosody = Units::cpuAndNeuralEngine;
    Units noise = Units::cpuAndNeuralEngine;
    Units vocoder = Units::cpuAndNeuralEngine;
    Units tail = Units::cpuAndNeuralEngine;

    bool operator==(const KokoroAneComputeUnits&) const = default;

    // Noise and tail run on the GPU before system version 27 and on the CPU from 27 on, where the
    // GPU path of those stages misbehaves; the rest stays on the Neural Engine.
    static KokoroAneComputeUnits defaultUnits();
    static KokoroAneComputeUnits defaultUnits(int operatingSystemMajorVersion);
    static KokoroAneComputeUnits allAne();
    static KokoroAneComputeUnits cpuAndGpu();
    static KokoroAneComputeUnits cpuOnly();
    static KokoroAneComputeUnits aneTailGpu();
    static KokoroAneComputeUnits aneTailCpu();  // no preset maps here

    static KokoroAneComputeUnits fromPreset(TtsComputeUnitPreset preset);
};

}  // namespace vocalith
