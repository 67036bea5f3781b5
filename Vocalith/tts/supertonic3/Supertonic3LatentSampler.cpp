#include "tts/supertonic3/Supertonic3LatentSampler.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

namespace vocalith::Supertonic3LatentSampler {

namespace {
constexpr float twoPi = 6.283185f;      // bits 0x40C90FDA
constexpr float logFloor = 0.0001f;     // bits 0x38D1B717

// Seconds x rate, truncated toward zero; never negative and never beyond what an index can hold.
std::int64_t sampleCount(float seconds, std::int64_t sampleRate) {
    const float w = seconds * static_cast<float>(sampleRate);
    if (!(w > 0)) return 0;
    constexpr float cap = 9.0e18f;
    return w >= cap ? static_cast<std::int64_t>(cap) : static_cast<std::int64_t>(w);
}

std::int64_t frames(std::int64_t samples, std::int64_t perFrame) {
    if (samples == 0) return 0;
    return samples / perFrame + (samples % perFrame != 0 ? 1 : 0);
}
}  // namespace

NoisyLatent sampleNoisyLatent(const std::vector<float>& durations, std::int64_t sampleRate,
                              std::int64_t baseChunkSize, std::int64_t chunkCompress, std::int64_t latentDim,
                              const Rng& rng) {
    const auto batch = static_cast<std::int64_t>(durations.size());
    const float dMax = durations.empty() ? 0.0f : *std::max_element(durations.begin(), durations.end());
    const std::int64_t samplesPerFrame = baseChunkSize * chunkCompress;
    const std::int64_t channels = latentDim * chunkCompress;
    const std::int64_t frameCount = frames(sampleCount(dMax, sampleRate), samplesPerFrame);

    NoisyLatent out;
    out.dims = {batch, channels, frameCount};  // B x C x L
    out.noisyLatent.resize(static_cast<std::size_t>(batch * channels * frameCount));
    for (float& value : out.noisyLatent) {
        const float u1 = rng();
        const float u2 = rng();
        value = std::cos(u2 * twoPi) * std::sqrt(-2.0f * std::log(std::max(u1, logFloor)));
    }
    std::vector<std::int64_t> lengths;
    lengths.reserve(durations.size());
    for (float duration : durations) lengths.push_back(frames(sampleCount(duration, sampleRate), samplesPerFrame));
    out.latentMask = mask(lengths, frameCount);
    for (std::int64_t i = 0; i < batch; ++i) {
        const std::int64_t li = lengths[static_cast<std::size_t>(i)];
        if (li >= frameCount) continue;
        for (std::int64_t ch = 0; ch < channels; ++ch) {
            auto row = out.noisyLatent.begin() + (i * channels + ch) * frameCount;
            std::fill(row + li, row + frameCount, 0.0f);
        }
    }
    return out;
}

std::vector<float> mask(const std::vector<std::int64_t>& lengths, std::int64_t maxLen) {
    const std::int64_t width = std::max<std::int64_t>(0, maxLen);
    std::vector<float> out(lengths.size() * static_cast<std::size_t>(width), 0.0f);
    for (std::size_t i = 0; i < lengths.size(); ++i) {
        const std::int64_t n = std::clamp<std::int64_t>(lengths[i], 0, width);
        std::fill_n(out.begin() + static_cast<std::ptrdiff_t>(i) * width, n, 1.0f);
    }
    return out;
}

Rng systemRng() {
    return [] {
        // One engine per thread: syntheses may run side by side.
        thread_local std::mt19937 engine{std::random_device{}()};
        return static_cast<float>(engine() >> 8) * 0x1.0p-24f;
    };
}

}  // namespace vocalith::Supertonic3LatentSampler
