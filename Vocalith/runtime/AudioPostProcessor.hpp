#pragma once
// Clean-up of synthesised speech before it is encoded: rumble removal, optional de-essing and
// optional high-frequency smoothing, each a small recursive filter run once, in place, from rest.
#include <vector>

namespace vocalith {

struct AudioPostProcessor {
    // Rumble removal at 80 Hz; de-essing at 6000 Hz by `deEssAmount` dB when it is below 0;
    // smoothing at 10000 Hz when asked.
    static void applyTtsPostProcessing(std::vector<float>& samples, float sampleRate, float deEssAmount, bool smoothing);
    // First-order high-pass.
    static void removeRumble(std::vector<float>& samples, float sampleRate, float cutoffHz);
    // Second-order high shelf (slope 1); a negative reduction attenuates above the cutoff.
    static void deEss(std::vector<float>& samples, float sampleRate, float cutoffHz, float reductionDb);
    // First-order low-pass.
    static void smoothHighFrequencies(std::vector<float>& samples, float sampleRate, float cutoffHz);
};

}  // namespace vocalith
