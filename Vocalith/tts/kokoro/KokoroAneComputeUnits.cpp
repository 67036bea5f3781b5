#include "tts/kokoro/KokoroAneComputeUnits.hpp"

#include "foundation/ProcessInfo.hpp"

namespace vocalith {

namespace {
KokoroAneComputeUnits uniform(KokoroAneComputeUnits::Units units) {
    return {units, units, units, units, units, units, units};
}

KokoroAneComputeUnits neuralWithTail(KokoroAneComputeUnits::Units tailUnits) {
    KokoroAneComputeUnits value;  // every stage on the Neural Engine
    value.noise = tailUnits;
    value.tail = tailUnits;
    return value;
}
}  // namespace

KokoroAneComputeUnits KokoroAneComputeUnits::defaultUnits() {
    return defaultUnits(platform::foundation::ProcessInfo::operatingSystemMajorVersion());
}

KokoroAneComputeUnits KokoroAneComputeUnits::defaultUnits(int operatingSystemMajorVersion) {
    return neuralWithTail(operatingSystemMajorVersion < 27 ? Units::cpuAndGPU : Units::cpuOnly);
}

KokoroAneComputeUnits KokoroAneComputeUnits::allAne() { return uniform(Units::cpuAndNeuralEngine); }
KokoroAneComputeUnits KokoroAneComputeUnits::cpuAndGpu() { return uniform(Units::cpuAndGPU); }
KokoroAneComputeUnits KokoroAneComputeUnits::cpuOnly() { return uniform(Units::cpuOnly); }
KokoroAneComputeUnits KokoroAneComputeUnits::aneTailGpu() { return neuralWithTail(Units::cpuAndGPU); }
KokoroAneComputeUnits KokoroAneComputeUnits::aneTailCpu() { return neuralWithTail(Units::cpuOnly); }

KokoroAneComputeUnits KokoroAneComputeUnits::fromPreset(TtsComputeUnitPreset preset) {
    switch (preset) {
        case TtsComputeUnitPreset::default_: return defaultUnits();
        case TtsComputeUnitPreset::allAne: return allAne();
        case TtsComputeUnitPreset::cpuAndGpu: return cpuAndGpu();
        case TtsComputeUnitPreset::cpuOnly: return cpuOnly();
        case TtsComputeUnitPreset::aneTailGpu: return aneTailGpu();
    }
    return defaultUnits();
}

}  // namespace vocalith
