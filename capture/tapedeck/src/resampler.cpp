#include "resampler.hpp"

#include <kissfft/kiss_fftr.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>
#include <string>

namespace tapedeck {

struct FftResampler::Fft {
    kiss_fftr_cfg forward = nullptr;
    kiss_fftr_cfg inverse = nullptr;
    std::vector<kiss_fft_cpx> filter;  // spectrum of the low-pass, 2·segmentIn points
    std::vector<float> timeIn;
    std::vector<kiss_fft_cpx> spectrumIn;
    std::vector<kiss_fft_cpx> spectrumOut;
    std::vector<float> timeOut;
    ~Fft() {
        if (forward) kiss_fftr_free(forward);
        if (inverse) kiss_fftr_free(inverse);
    }
};

FftResampler::FftResampler(std::uint32_t inputRate, std::uint32_t outputRate, std::size_t blockSize)
    : blockSize_(blockSize) {
    if (inputRate == 0 || outputRate == 0 || blockSize == 0) throw std::runtime_error("rates and block size must be positive");
    const std::uint32_t divisor = std::gcd(inputRate, outputRate);
    const std::size_t inputFactor = inputRate / divisor;
    const std::size_t outputFactor = outputRate / divisor;
    if (inputFactor > blockSize) {
        throw std::runtime_error("rate ratio " + std::to_string(outputFactor) + "/" + std::to_string(inputFactor) +
                                 " needs input segments longer than " + std::to_string(blockSize) + " samples");
    }
    const std::size_t segmentsPerBlock = blockSize / inputFactor;
    segmentIn_ = inputFactor * segmentsPerBlock;
    segmentOut_ = outputFactor * segmentsPerBlock;

    fft_ = std::make_unique<Fft>();
    const std::size_t nIn = 2 * segmentIn_;
    const std::size_t nOut = 2 * segmentOut_;
    fft_->forward = kiss_fftr_alloc(static_cast<int>(nIn), 0, nullptr, nullptr);
    fft_->inverse = kiss_fftr_alloc(static_cast<int>(nOut), 1, nullptr, nullptr);
    if (!fft_->forward || !fft_->inverse) throw std::runtime_error("cannot allocate FFT plans");
    fft_->timeIn.assign(nIn, 0.0f);
    fft_->spectrumIn.resize(nIn / 2 + 1);
    fft_->spectrumOut.resize(nOut / 2 + 1);
    fft_->timeOut.assign(nOut, 0.0f);
    fft_->filter.resize(nIn / 2 + 1);

    // Blackman-windowed sinc, as long as the segment allows without circular wrap-around, cut a little
    // below the lower of the two Nyquist frequencies. Unity gain at DC.
    const std::size_t taps = segmentIn_ % 2 == 0 ? segmentIn_ + 1 : segmentIn_;
    const double cutoff = 0.5 * 0.92 * static_cast<double>(std::min(inputRate, outputRate)) / inputRate;
    std::vector<double> kernel(taps);
    const double centre = static_cast<double>(taps - 1) / 2.0;
    double sum = 0.0;
    for (std::size_t tap = 0; tap < taps; ++tap) {
        const double offset = static_cast<double>(tap) - centre;
        const double sinc = offset == 0.0 ? 2.0 * cutoff : std::sin(2.0 * M_PI * cutoff * offset) / (M_PI * offset);
        const double window = taps == 1 ? 1.0
                                   : 0.42 - 0.5 * std::cos(2.0 * M_PI * tap / (taps - 1)) +
                                         0.08 * std::cos(4.0 * M_PI * tap / (taps - 1));
        kernel[tap] = sinc * window;
        sum += kernel[tap];
    }
    std::vector<float> padded(nIn, 0.0f);
    for (std::size_t tap = 0; tap < taps; ++tap) padded[tap] = static_cast<float>(kernel[tap] / sum);
    kiss_fftr(fft_->forward, padded.data(), fft_->filter.data());
    overlap_.assign(segmentOut_, 0.0f);
}

FftResampler::~FftResampler() = default;

std::vector<float> FftResampler::process(std::span<const float> block) {
    if (block.size() != blockSize_) {
        throw std::invalid_argument("expected " + std::to_string(blockSize_) + " samples, got " +
                                    std::to_string(block.size()));
    }
    queue_.insert(queue_.end(), block.begin(), block.end());
    std::vector<float> out;
    std::size_t consumed = 0;
    const std::size_t bins = std::min(segmentIn_, segmentOut_);
    const float scale = 1.0f / static_cast<float>(2 * segmentIn_);
    while (queue_.size() - consumed >= segmentIn_) {
        auto& fft = *fft_;
        std::copy_n(queue_.begin() + static_cast<std::ptrdiff_t>(consumed), segmentIn_, fft.timeIn.begin());
        std::fill(fft.timeIn.begin() + static_cast<std::ptrdiff_t>(segmentIn_), fft.timeIn.end(), 0.0f);
        consumed += segmentIn_;
        kiss_fftr(fft.forward, fft.timeIn.data(), fft.spectrumIn.data());
        for (auto& slot : fft.spectrumOut) slot = kiss_fft_cpx{0.0f, 0.0f};
        // Bins at and above the lower Nyquist are dropped; the filter has already removed them.
        for (std::size_t bin = 0; bin < bins; ++bin) {
            const auto spectrum = fft.spectrumIn[bin];
            const auto response = fft.filter[bin];
            fft.spectrumOut[bin] = kiss_fft_cpx{(spectrum.r * response.r - spectrum.i * response.i) * scale, (spectrum.r * response.i + spectrum.i * response.r) * scale};
        }
        kiss_fftri(fft.inverse, fft.spectrumOut.data(), fft.timeOut.data());
        const std::size_t start = out.size();
        out.resize(start + segmentOut_);
        for (std::size_t i = 0; i < segmentOut_; ++i) out[start + i] = fft.timeOut[i] + overlap_[i];
        std::copy(fft.timeOut.begin() + static_cast<std::ptrdiff_t>(segmentOut_), fft.timeOut.end(), overlap_.begin());
    }
    queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(consumed));
    return out;
}

}  // namespace tapedeck
