#include "tts/styletts2/StyleTTS2MelExtractor.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "accelerate/vDSP.hpp"

namespace vocalith {

namespace acc = platform::accelerate;

namespace {

std::vector<float> makeWindow(std::int64_t nFFT, std::int64_t winLength) {
    std::vector<float> window(static_cast<std::size_t>(std::max<std::int64_t>(nFFT, 0)), 0.0f);
    const std::int64_t length = std::min(winLength, nFFT);
    const std::int64_t offset = (nFFT - length) / 2;
    constexpr float twoPi = 2.0f * std::numbers::pi_v<float>;
    for (std::int64_t i = 0; i < length; ++i)
        window[offset + i] = 0.5f * (1.0f - std::cos(twoPi * static_cast<float>(i) / static_cast<float>(winLength)));
    return window;
}

float hzToMel(float hz) { return 2595.0f * std::log10(1.0f + hz / 700.0f); }
float melToHz(float mel) { return 700.0f * (std::pow(10.0f, mel / 2595.0f) - 1.0f); }

std::vector<float> makeFilterbank(std::int64_t nFFT, std::int64_t nMels, std::int64_t filterSampleRate) {
    const std::int64_t bins = nFFT / 2 + 1;
    std::vector<float> bank(static_cast<std::size_t>(nMels * bins), 0.0f);
    const float fMin = 0.0f;
    const float fMax = static_cast<float>(filterSampleRate) * 0.5f;
    const float binWidth = static_cast<float>(filterSampleRate) / static_cast<float>(nFFT);
    const float melMin = hzToMel(fMin);
    const float melMax = hzToMel(fMax);
    std::vector<float> hz(static_cast<std::size_t>(nMels + 2));
    for (std::int64_t j = 0; j < nMels + 2; ++j)
        hz[j] = melToHz(melMin + (melMax - melMin) * (static_cast<float>(j) / static_cast<float>(nMels + 1)));
    for (std::int64_t m = 0; m < nMels; ++m) {
        const float left = hz[m], centre = hz[m + 1], right = hz[m + 2];
        for (std::int64_t k = 0; k < bins; ++k) {
            const float f = static_cast<float>(k) * binWidth;
            float weight = 0.0f;
            if (f < left || f > right) {
                weight = 0.0f;
            } else if (f <= centre) {
                weight = centre - left > 0.0f ? (f - left) / (centre - left) : 0.0f;
            } else {
                weight = right - centre > 0.0f ? (right - f) / (right - centre) : 0.0f;
            }
            bank[m * bins + k] = std::max(weight, 0.0f);
        }
    }
    return bank;
}

}  // namespace

StyleTTS2MelExtractor::StyleTTS2MelExtractor(std::int64_t nFFT_, std::int64_t winLength_, std::int64_t hopLength_,
                                             std::int64_t nMels_, std::int64_t filterSampleRate, float mean_,
                                             float std_, float logEpsilon)
    : nFFT(nFFT_),
      winLength(winLength_),
      hopLength(hopLength_),
      nMels(nMels_),
      mean(mean_),
      std(std_),
      logEps(logEpsilon),
      nFreqBins(nFFT_ / 2 + 1),
      window(makeWindow(nFFT_, winLength_)),
      melFilterbankFlat(makeFilterbank(nFFT_, nMels_, filterSampleRate)) {
    if (nFFT > 0)
        fftSetup_ = acc::vDSP_DFT_zop_CreateSetup(nullptr, static_cast<acc::vDSP_Length>(nFFT),
                                                  acc::vDSP_DFT_Direction::FORWARD);
}

StyleTTS2MelExtractor::~StyleTTS2MelExtractor() {
    if (fftSetup_) acc::vDSP_DFT_DestroySetup(fftSetup_);
}

std::vector<float> StyleTTS2MelExtractor::reflectPad(const std::vector<float>& x, std::int64_t pad) {
    if (pad <= 0) return x;
    const auto n = static_cast<std::int64_t>(x.size());
    if (n == 0) return std::vector<float>(static_cast<std::size_t>(2 * pad), 0.0f);
    std::vector<float> out;
    out.reserve(static_cast<std::size_t>(n + 2 * pad));
    for (std::int64_t k = 0; k < pad; ++k) out.push_back(x[std::min(n - 1, pad - k)]);
    out.insert(out.end(), x.begin(), x.end());
    for (std::int64_t t = 0; t < pad; ++t) out.push_back(x[std::max<std::int64_t>(n - 2 - t, 0)]);
    return out;
}

StyleTTS2MelExtractor::Mel StyleTTS2MelExtractor::compute(const std::vector<float>& audio) const {
    Mel result;
    if (nFFT <= 0 || hopLength <= 0) return result;
    const std::vector<float> padded = reflectPad(audio, nFFT / 2);
    const auto count = static_cast<std::int64_t>(padded.size());
    if (count < nFFT) return result;
    const std::int64_t frames = (count - nFFT) / hopLength + 1;
    result.frames = frames;
    result.mel.assign(static_cast<std::size_t>(nMels * frames), 0.0f);

    const auto n = static_cast<acc::vDSP_Length>(nFFT);
    const auto bins = static_cast<acc::vDSP_Length>(nFreqBins);
    std::vector<float> real(n), imag(n, 0.0f), outReal(n), outImag(n), power(bins, 0.0f), squaredImag(bins);
    for (std::int64_t i = 0; i < frames; ++i) {
        if (fftSetup_) {
            acc::vDSP_vmul(padded.data() + i * hopLength, 1, window.data(), 1, real.data(), 1, n);
            std::fill(imag.begin(), imag.end(), 0.0f);
            acc::vDSP_DFT_Execute(fftSetup_, real.data(), imag.data(), outReal.data(), outImag.data());
            acc::vDSP_vsq(outReal.data(), 1, power.data(), 1, bins);
            acc::vDSP_vsq(outImag.data(), 1, squaredImag.data(), 1, bins);
            acc::vDSP_vadd(power.data(), 1, squaredImag.data(), 1, power.data(), 1, bins);
        }
        for (std::int64_t m = 0; m < nMels; ++m) {
            float energy = 0.0f;
            acc::vDSP_dotpr(melFilterbankFlat.data() + m * nFreqBins, 1, power.data(), 1, &energy, bins);
            result.mel[m * frames + i] = (std::log(logEps + energy) - mean) / std;
        }
    }
    return result;
}

}  // namespace vocalith
