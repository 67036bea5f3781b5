#pragma once
// Windowed-sinc low-pass with integer decimation: 48 kHz capture down to the output rate.
#include <cstdint>
#include <span>
#include <vector>

namespace voicetap {

class Decimator {
public:
    Decimator(int factor, int tapCount = 63);

    // Filters `input` (continuing from the samples kept from the last call) and appends one PCM16 sample
    // per `factor` input samples to `output`.
    void process(std::span<const float> input, std::vector<std::int16_t>& output);
    // Where, in input samples from the start of the next block, the next output sample is centred.
    int nextOutputOffset() const;

    const std::vector<float>& taps() const { return taps_; }
    const std::vector<float>& history() const { return history_; }
    int factor() const { return factor_; }

private:
    std::vector<float> taps_;
    int factor_;
    std::vector<float> history_;
};

}  // namespace voicetap
