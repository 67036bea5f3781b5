#include "decimator.hpp"

#include "capture/SampleEncoding.hpp"

#include <cmath>

namespace voicetap {

Decimator::Decimator(int factor, int tapCount) : factor_(factor < 1 ? 1 : factor) {
    if (tapCount < 1) tapCount = 1;
    // Single precision throughout, with these exact constants, so every build gives the same filter.
    const float pi = 3.1415925f;
    const float twoPi = 6.283185f;
    const int m = tapCount - 1;
    const float cutoff = 0.5f / static_cast<float>(factor_) * 0.94f;
    taps_.resize(static_cast<std::size_t>(tapCount));
    float sum = 0.0f;
    for (int i = 0; i <= m; ++i) {
        const float e = static_cast<float>(i) - static_cast<float>(m) / 2.0f;
        const float ideal = e == 0.0f ? 2.0f * cutoff : std::sin(twoPi * cutoff * e) / (pi * e);
        const float window = m == 0 ? 1.0f : 0.54f - 0.46f * std::cos(twoPi * static_cast<float>(i) / static_cast<float>(m));
        taps_[static_cast<std::size_t>(i)] = ideal * window;
        sum += taps_[static_cast<std::size_t>(i)];
    }
    for (auto& t : taps_) t /= sum;
    history_.assign(static_cast<std::size_t>(m), 0.0f);
}

int Decimator::nextOutputOffset() const {
    return (static_cast<int>(taps_.size()) - 1) / 2 - static_cast<int>(history_.size());
}

void Decimator::process(std::span<const float> input, std::vector<std::int16_t>& output) {
    std::vector<float> buf;
    buf.reserve(history_.size() + input.size());
    buf.insert(buf.end(), history_.begin(), history_.end());
    buf.insert(buf.end(), input.begin(), input.end());
    const std::size_t n = taps_.size();
    std::size_t next = 0;
    if (buf.size() >= n) {
        std::size_t o = 0;
        for (; o + n <= buf.size(); o += static_cast<std::size_t>(factor_)) {
            float acc = 0.0f;
            for (std::size_t k = 0; k < n; ++k) acc += taps_[k] * buf[o + k];
            output.push_back(capture::pcm16Truncated(acc));
        }
        next = o;
    }
    history_.assign(buf.begin() + static_cast<std::ptrdiff_t>(next), buf.end());
}

}  // namespace voicetap
