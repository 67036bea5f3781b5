#pragma once
// The multilingual recognizer's energy gate: a chunk that stays under the loudness threshold (its
// root mean square) for as many chunks in a row as the hangover allows is skipped, its time counted
// and nothing of it encoded. By default its settings are the recognizer's, read from the
// environment once.
#include <cstdint>
#include <span>

namespace vocalith {

struct NemotronMultilingualStreamState;

struct NemotronMultilingualEnergyGate {
    float vadRmsThreshold = 0;           // 0: no chunk is skipped
    std::int64_t vadHangoverChunks = 2;  // quiet chunks in a row before they are skipped
    float rescueRmsThreshold = 0.0025f;  // under it, a window of a rescue span counts as silent
    static NemotronMultilingualEnergyGate fromEnvironment();

    // Root mean square of the samples; 0 for none.
    static float rms(std::span<const float> samples);
    // Whether `samples` are quiet under a gate of `threshold` (never when it is 0 or less).
    static bool quietUnder(float threshold, std::span<const float> samples);
    // Whether `chunk` is skipped as quiet: counted, and the stream's time moved past it.
    bool skipsQuietChunk(NemotronMultilingualStreamState& stream, std::span<const float> chunk) const;
};

}  // namespace vocalith
