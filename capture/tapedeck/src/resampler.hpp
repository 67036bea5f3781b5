#pragma once
// Synchronous FFT resampler with fixed input blocks. The rate ratio is reduced to L/M; input is cut into
// segments of M·k samples (the largest that fit in a block), each low-pass filtered and resampled in the
// frequency domain and overlap-added, so every segment yields exactly L·k output samples.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace tapedeck {

class FftResampler {
public:
    // Throws std::runtime_error when the rates cannot be served with blocks of this size.
    FftResampler(std::uint32_t inputRate, std::uint32_t outputRate, std::size_t blockSize);
    ~FftResampler();
    FftResampler(const FftResampler&) = delete;
    FftResampler& operator=(const FftResampler&) = delete;

    std::size_t blockSize() const { return blockSize_; }
    // Exactly blockSize() samples in; whatever output they complete comes out (possibly none).
    // Throws std::invalid_argument for a block of another size.
    std::vector<float> process(std::span<const float> block);

private:
    struct Fft;
    std::size_t blockSize_;
    std::size_t segmentIn_ = 0;
    std::size_t segmentOut_ = 0;
    std::unique_ptr<Fft> fft_;
    std::vector<float> queue_;
    std::vector<float> overlap_;
};

}  // namespace tapedeck
