#include "recognizers/CohereMelSpectrogram.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "accelerate/vDSP.hpp"

namespace vocalith {

namespace dsp = platform::accelerate;

struct CohereMelSpectrogram::Dft {
    dsp::vDSP_DFT_Setup setup = nullptr;
    ~Dft() {
        if (setup) dsp::vDSP_DFT_DestroySetup(setup);
    }
};

namespace {
float hzToMel(float hz) {
    return hz < 1000.0f ? hz / 66.666664f : 15.0f + std::log(hz / 1000.0f) / 0.068751775f;
}
float melToHz(float mel) {
    return mel < 15.0f ? mel * 66.666664f : 1000.0f * std::exp((mel - 15.0f) * 0.068751775f);
}
}  // namespace

CohereMelSpectrogram::CohereMelSpectrogram(const Config& config) : config_(config), dft_(std::make_unique<Dft>()) {
    if (config.hopLength < 1) throw std::invalid_argument("hopLength must be at least 1");
    if (config.winLength < 1) throw std::invalid_argument("winLength must be at least 1");
    while (nFFT_ < config.winLength) nFFT_ *= 2;

    const int win = config.winLength;
    std::vector<float> window(static_cast<std::size_t>(win), 0.0f);
    if (win > 1) {
        const float twoPi = 6.283185f;
        for (int i = 0; i < win; ++i)
            window[static_cast<std::size_t>(i)] =
                0.5f * (1.0f - std::cos(twoPi * static_cast<float>(i) / static_cast<float>(win - 1)));
    }
    paddedWindow_.assign(static_cast<std::size_t>(nFFT_), 0.0f);
    std::copy(window.begin(), window.end(), paddedWindow_.begin() + (nFFT_ - win) / 2);

    melFilter_ = slaneyMelFilter(config.sampleRate, nFFT_, config.nMels, config.fMin, config.fMax);
    dft_->setup = dsp::vDSP_DFT_zop_CreateSetup(nullptr, static_cast<dsp::vDSP_Length>(nFFT_),
                                                dsp::vDSP_DFT_Direction::FORWARD);
    if (!dft_->setup) throw std::runtime_error("vDSP.FFT setup failed for n=" + std::to_string(nFFT_));
}

CohereMelSpectrogram::~CohereMelSpectrogram() = default;

std::vector<std::vector<float>> CohereMelSpectrogram::slaneyMelFilter(int sampleRate, int nFFT, int nMels, float fMin,
                                                                      float fMax) {
    const int bins = nFFT / 2 + 1;
    std::vector<float> freqs(static_cast<std::size_t>(bins));
    for (int k = 0; k < bins; ++k)
        freqs[static_cast<std::size_t>(k)] = static_cast<float>(sampleRate) * static_cast<float>(k) / static_cast<float>(nFFT);
    const float melMin = hzToMel(fMin), melMax = hzToMel(fMax);
    std::vector<float> hz(static_cast<std::size_t>(std::max(nMels, 0) + 2));
    for (std::size_t i = 0; i < hz.size(); ++i)
        hz[i] = melToHz(melMin + static_cast<float>(i) * (melMax - melMin) / static_cast<float>(nMels + 1));

    std::vector<std::vector<float>> filter(static_cast<std::size_t>(std::max(nMels, 0)),
                                           std::vector<float>(static_cast<std::size_t>(bins), 0.0f));
    for (int m = 0; m < nMels; ++m) {
        const float lower = hz[static_cast<std::size_t>(m)], centre = hz[static_cast<std::size_t>(m) + 1],
                    upper = hz[static_cast<std::size_t>(m) + 2];
        const float rise = std::max(centre - lower, 1e-10f), fall = std::max(upper - centre, 1e-10f);
        auto& row = filter[static_cast<std::size_t>(m)];
        for (int k = 0; k < bins; ++k) {
            const float f = freqs[static_cast<std::size_t>(k)];
            if (f < lower || f > upper) continue;
            row[static_cast<std::size_t>(k)] = f <= centre ? (f - lower) / rise : (upper - f) / fall;
        }
        const float width = upper - lower;
        const float norm = width <= 1e-10f ? 2e10f : 2.0f / width;
        for (float& w : row) w *= norm;
    }
    return filter;
}

int CohereMelSpectrogram::validFrameCount(long long samples) const {
    return static_cast<int>(std::max(0LL, samples) / config_.hopLength);
}

CohereMelSpectrogram::Output CohereMelSpectrogram::compute(const std::vector<float>& audio) const {
    const std::size_t sampleCount = audio.size();
    const std::size_t half = static_cast<std::size_t>(nFFT_ / 2);
    std::vector<float> padded(sampleCount + 2 * half, 0.0f);
    if (config_.preemph != 0.0f && sampleCount >= 2) {
        padded[half] = audio[0];
        for (std::size_t i = 1; i < sampleCount; ++i) padded[half + i] = audio[i] - config_.preemph * audio[i - 1];
    } else {
        std::copy(audio.begin(), audio.end(), padded.begin() + static_cast<std::ptrdiff_t>(half));
    }

    const std::size_t fft = static_cast<std::size_t>(nFFT_);
    const std::size_t hop = static_cast<std::size_t>(config_.hopLength);
    const std::size_t frames = padded.size() < fft ? 0 : (padded.size() - fft) / hop + 1;
    const std::size_t bins = half + 1;
    const float power = config_.magPower;

    // Bin-major spectrum: one row of frames per bin.
    std::vector<float> spectrum(bins * frames);
    std::vector<float> frame(fft), zeros(fft, 0.0f), re(fft), im(fft);
    for (std::size_t frameIndex = 0; frameIndex < frames; ++frameIndex) {
        dsp::vDSP_vmul(padded.data() + frameIndex * hop, 1, paddedWindow_.data(), 1, frame.data(), 1, fft);
        dsp::vDSP_DFT_Execute(dft_->setup, frame.data(), zeros.data(), re.data(), im.data());
        for (std::size_t k = 0; k < bins; ++k) {
            const float magnitude = std::sqrt(re[k] * re[k] + im[k] * im[k]);
            spectrum[k * frames + frameIndex] = std::pow(magnitude, power);
        }
    }

    Output out;
    out.validFrames = validFrameCount(static_cast<long long>(sampleCount));
    out.mel.assign(melFilter_.size(), std::vector<float>(frames, 0.0f));
    for (std::size_t band = 0; band < melFilter_.size(); ++band) {
        auto& row = out.mel[band];
        const auto& weights = melFilter_[band];
        for (std::size_t k = 0; k < bins; ++k) {
            const float weight = weights[k];
            if (weight == 0.0f) continue;
            const float* binRow = spectrum.data() + k * frames;
            for (std::size_t frameIndex = 0; frameIndex < frames; ++frameIndex) row[frameIndex] += weight * binRow[frameIndex];
        }
        for (float& energy : row) energy = std::log(config_.logZeroGuard + energy);
    }

    const std::size_t valid = std::min(static_cast<std::size_t>(out.validFrames), frames);
    for (auto& row : out.mel) {
        if (valid > 1) {
            double sum = 0;
            for (std::size_t frameIndex = 0; frameIndex < valid; ++frameIndex) sum += row[frameIndex];
            const double mean = sum / static_cast<double>(valid);
            double squares = 0;
            for (std::size_t frameIndex = 0; frameIndex < valid; ++frameIndex) squares += (row[frameIndex] - mean) * (row[frameIndex] - mean);
            double stddev = std::sqrt(squares / static_cast<double>(valid - 1));
            if (!std::isfinite(stddev)) stddev = 0;
            const double scale = stddev + static_cast<double>(config_.cmvnEpsilon);
            for (std::size_t frameIndex = 0; frameIndex < valid; ++frameIndex) row[frameIndex] = static_cast<float>((row[frameIndex] - mean) / scale);
        }
        std::fill(row.begin() + static_cast<std::ptrdiff_t>(valid), row.end(), 0.0f);
    }
    return out;
}

CohereMelSpectrogram::Fixed CohereMelSpectrogram::padOrTruncate(const std::vector<std::vector<float>>& mel,
                                                                int validFrames, int fixedFrames) {
    if (mel.empty()) return {mel, 0};
    Fixed out{mel, std::min(fixedFrames, validFrames)};
    const std::size_t fixed = static_cast<std::size_t>(std::max(fixedFrames, 0));
    const std::size_t first = mel.front().size();
    if (first < fixed) {
        for (auto& row : out.mel) row.insert(row.end(), fixed - first, 0.0f);
    } else if (first > fixed) {
        for (auto& row : out.mel) row.resize(fixed);
    }
    return out;
}

}  // namespace vocalith
