#include "tts/luxtts/LuxTtsMelExtractor.hpp"

#include <algorithm>
#include <cmath>

#include "accelerate/vDSP.hpp"
#include "accelerate/vForce.hpp"
#include "tts/luxtts/LuxTtsConstants.hpp"

namespace vocalith {

namespace acc = platform::accelerate;

namespace {
constexpr int kFFT = LuxTtsConstants::nFFT;
constexpr int kBins = kFFT / 2 + 1;  // 513
constexpr int kHalf = kFFT / 2;      // mirrored samples at each end
}  // namespace

struct LuxTtsMelExtractor::Tables {
    std::vector<float> hann;
    std::vector<float> filterbank;
};

struct LuxTtsMelExtractor::Setup {
    acc::vDSP_DFT_Setup handle = nullptr;
    ~Setup() {
        if (handle) acc::vDSP_DFT_DestroySetup(handle);
    }
};

const LuxTtsMelExtractor::Tables& LuxTtsMelExtractor::sharedTables() {
    static const Tables tables{periodicHannWindow(kFFT),
                               htkMelFilterbank(kFFT, LuxTtsConstants::nMels, LuxTtsConstants::melSampleRate)};
    return tables;
}

std::vector<float> LuxTtsMelExtractor::periodicHannWindow(int length) {
    std::vector<float> w(static_cast<std::size_t>(length));
    const float twoPi = 6.283185f;
    for (int i = 0; i < length; ++i)
        w[static_cast<std::size_t>(i)] =
            0.5f * (1.0f - std::cos(twoPi * static_cast<float>(i) / static_cast<float>(length)));
    return w;
}

std::vector<float> LuxTtsMelExtractor::htkMelFilterbank(int nFFT, int nMels, int sampleRate) {
    const int bins = nFFT / 2 + 1;
    const double nyquist = static_cast<double>(sampleRate) / 2.0;
    const double melMax = 2595.0 * std::log10(1.0 + nyquist / 700.0);
    std::vector<double> hz(static_cast<std::size_t>(nMels) + 2);
    for (int i = 0; i < nMels + 2; ++i) {
        const double m = melMax * static_cast<double>(i) / static_cast<double>(nMels + 1);
        hz[static_cast<std::size_t>(i)] = 700.0 * (std::pow(10.0, m / 2595.0) - 1.0);
    }
    std::vector<float> bank(static_cast<std::size_t>(nMels) * static_cast<std::size_t>(bins), 0.0f);
    for (int i = 0; i < nMels; ++i) {
        const double h0 = hz[static_cast<std::size_t>(i)];
        const double h1 = hz[static_cast<std::size_t>(i) + 1];
        const double h2 = hz[static_cast<std::size_t>(i) + 2];
        for (int k = 0; k < bins; ++k) {
            const double f = nyquist * static_cast<double>(k) / static_cast<double>(bins - 1);
            const double lower = (f - h0) / (h1 - h0);
            const double upper = (h2 - f) / (h2 - h1);
            bank[static_cast<std::size_t>(i) * static_cast<std::size_t>(bins) + static_cast<std::size_t>(k)] =
                static_cast<float>(std::max(0.0, std::min(lower, upper)));
        }
    }
    return bank;
}

LuxTtsMelExtractor::LuxTtsMelExtractor()
    : nFFT_(LuxTtsConstants::nFFT),
      hop_(LuxTtsConstants::hopLength),
      nMels_(LuxTtsConstants::nMels),
      sampleRate_(LuxTtsConstants::melSampleRate),
      tables_(&sharedTables()),
      fftSetup_(std::make_unique<Setup>()) {
    fftSetup_->handle = acc::vDSP_DFT_zop_CreateSetup(nullptr, static_cast<acc::vDSP_Length>(nFFT_),
                                                      acc::vDSP_DFT_Direction::FORWARD);
}

LuxTtsMelExtractor::~LuxTtsMelExtractor() = default;

const std::vector<float>& LuxTtsMelExtractor::hannWindow() const { return tables_->hann; }
const std::vector<float>& LuxTtsMelExtractor::melFilterbankFlat() const { return tables_->filterbank; }

std::int64_t LuxTtsMelExtractor::frameCount(std::int64_t sampleCount) { return (sampleCount + 128) / 256; }

std::vector<float> LuxTtsMelExtractor::reflectPadded(const std::vector<float>& audio) {
    const std::int64_t n = static_cast<std::int64_t>(audio.size());
    std::vector<float> padded(audio.size() + kFFT);
    if (n == 0) return padded;
    std::copy(audio.begin(), audio.end(), padded.begin() + kHalf);
    for (std::int64_t j = 0; j < kHalf; ++j) {
        padded[static_cast<std::size_t>(j)] = audio[static_cast<std::size_t>(std::min(n - 1, kHalf - j))];
        padded[static_cast<std::size_t>(n + kHalf + j)] =
            audio[static_cast<std::size_t>(std::max<std::int64_t>(0, n - 2 - j))];
    }
    return padded;
}

std::vector<std::vector<float>> LuxTtsMelExtractor::extract(const std::vector<float>& audio) const {
    const std::int64_t frames = frameCount(static_cast<std::int64_t>(audio.size()));
    if (frames <= 0 || !fftSetup_->handle) return {};
    const std::vector<float> padded = reflectPadded(audio);
    const auto& window = tables_->hann;
    const auto& bank = tables_->filterbank;

    // Work buffers, reused by every frame.
    std::vector<float> windowed(kFFT), zeros(kFFT, 0.0f), re(kFFT), im(kFFT);
    std::vector<float> power(kBins), squaredImag(kBins), magnitude(kBins), mel(static_cast<std::size_t>(nMels_));
    const float floor = LuxTtsConstants::logMelFloor;
    const int melCount = nMels_;

    std::vector<std::vector<float>> out;
    out.reserve(static_cast<std::size_t>(frames));
    for (std::int64_t k = 0; k < frames; ++k) {
        const float* frame = padded.data() + k * hop_;
        acc::vDSP_vmul(frame, 1, window.data(), 1, windowed.data(), 1, kFFT);
        acc::vDSP_DFT_Execute(fftSetup_->handle, windowed.data(), zeros.data(), re.data(), im.data());
        acc::vDSP_vsq(re.data(), 1, power.data(), 1, kBins);
        acc::vDSP_vsq(im.data(), 1, squaredImag.data(), 1, kBins);
        acc::vDSP_vadd(power.data(), 1, squaredImag.data(), 1, power.data(), 1, kBins);
        const int bins = kBins;
        acc::vvsqrtf(magnitude.data(), power.data(), &bins);
        acc::vDSP_mmul(bank.data(), 1, magnitude.data(), 1, mel.data(), 1, static_cast<acc::vDSP_Length>(nMels_), 1,
                       kBins);
        acc::vDSP_vthr(mel.data(), 1, &floor, mel.data(), 1, static_cast<acc::vDSP_Length>(nMels_));
        std::vector<float> logMel(static_cast<std::size_t>(nMels_));
        acc::vvlogf(logMel.data(), mel.data(), &melCount);
        out.push_back(std::move(logMel));
    }
    return out;
}

}  // namespace vocalith
