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
    const float a = std::pow(10.0f, reductionDb / 40.0f);
    const float w0 = (cutoffHz * kFilterTwoPi) / sampleRate;
    const float s = std::sin(w0);
    const float c = std::cos(w0);
    const float k = (s / 1.414f) * (2.0f * std::sqrt(a));
    float b0 = a * ((a + 1.0f) + (a - 1.0f) * c + k);
    float b1 = -2.0f * a * ((a - 1.0f) + (a + 1.0f) * c);
    float b2 = a * ((a + 1.0f) + (a - 1.0f) * c - k);
    const float a0 = (a + 1.0f) - (a - 1.0f) * c + k;
    float a1 = 2.0f * ((a - 1.0f) - (a + 1.0f) * c);
    float a2 = (a + 1.0f) - (a - 1.0f) * c - k;
    b0 /= a0;
    b1 /= a0;
    b2 /= a0;
    a1 /= a0;
    a2 /= a0;
    float z1 = 0.0f, z2 = 0.0f;
    for (float& x : samples) {
        const float in = x;
        const float y = z1 + b0 * in;
        z1 = z2 + (b1 * in - a1 * y);
        z2 = b2 * in - a2 * y;
        x = y;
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
