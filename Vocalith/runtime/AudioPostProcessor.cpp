#include "runtime/AudioPostProcessor.hpp"

#include <cmath>

namespace vocalith {

namespace {
constexpr float kFilterTwoPi = 6.283185f;
}

void AudioPostProcessor::applyTtsPostProcessing(std::vector<float>& samples, float sampleRate, float deEssAmount,
                                                bool smoothing) {
    removeRumble(samples, sampleRate, 80.0f);
    if (deEssAmount < 0.0f) deEss(samples, sampleRate, 6000.0f, deEssAmount);
    if (smoothing) smoothHighFrequencies(samples, sampleRate, 10000.0f);
}

void AudioPostProcessor::removeRumble(std::vector<float>& samples, float sampleRate, float cutoffHz) {
    if (samples.size() < 2) return;
    const float rc = 1.0f / (cutoffHz * kFilterTwoPi);
    const float dt = 1.0f / sampleRate;
    const float alpha = rc / (dt + rc);
    float previousInput = samples[0];
    float previousOutput = 0.0f;
    for (std::size_t i = 1; i < samples.size(); ++i) {
        const float x = samples[i];
        const float y = alpha * ((previousOutput + x) - previousInput);
        samples[i] = y;
        previousInput = x;
        previousOutput = y;
    }
}

void AudioPostProcessor::deEss(std::vector<float>& samples, float sampleRate, float cutoffHz, float reductionDb) {
    if (samples.size() < 3) return;
    // A of the shelf biquad; shelfTerm is 2 sqrt(A) alpha.
    const float shelfGain = std::pow(10.0f, reductionDb / 40.0f);
    const float w0 = (cutoffHz * kFilterTwoPi) / sampleRate;
    const float sinW0 = std::sin(w0);
    const float cosW0 = std::cos(w0);
    const float shelfTerm = (sinW0 / 1.414f) * (2.0f * std::sqrt(shelfGain));
    float b0 = shelfGain * ((shelfGain + 1.0f) + (shelfGain - 1.0f) * cosW0 + shelfTerm);
    float b1 = -2.0f * shelfGain * ((shelfGain - 1.0f) + (shelfGain + 1.0f) * cosW0);
    float b2 = shelfGain * ((shelfGain + 1.0f) + (shelfGain - 1.0f) * cosW0 - shelfTerm);
    const float a0 = (shelfGain + 1.0f) - (shelfGain - 1.0f) * cosW0 + shelfTerm;
    float a1 = 2.0f * ((shelfGain - 1.0f) - (shelfGain + 1.0f) * cosW0);
    float a2 = (shelfGain + 1.0f) - (shelfGain - 1.0f) * cosW0 - shelfTerm;
    b0 /= a0;
    b1 /= a0;
    b2 /= a0;
    a1 /= a0;
    a2 /= a0;
    float z1 = 0.0f, z2 = 0.0f;
    for (float& sample : samples) {
        const float in = sample;
        const float filtered = z1 + b0 * in;
        z1 = z2 + (b1 * in - a1 * filtered);
        z2 = b2 * in - a2 * filtered;
        sample = filtered;
    }
}

void AudioPostProcessor::smoothHighFrequencies(std::vector<float>& samples, float sampleRate, float cutoffHz) {
    if (samples.size() < 2) return;
    const float dt = 1.0f / sampleRate;
    const float rc = 1.0f / (cutoffHz * kFilterTwoPi);
    const float alpha = dt / (dt + rc);
    float previous = samples[0];
    for (std::size_t i = 1; i < samples.size(); ++i) {
        previous = (1.0f - alpha) * previous + alpha * samples[i];
        samples[i] = previous;
    }
}

}  // namespace vocalith
