#include "runtime/AudioMelSpectrogram.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "accelerate/vForce.hpp"

namespace vocalith {

using namespace platform::accelerate;

namespace {
constexpr float kTwoPi = 6.283185f;
constexpr float kLinearStep = 200.0f / 3.0f;  // 66.666664 Hz per mel
constexpr float kBreakHz = 1000.0f;
constexpr float kBreakMel = kBreakHz / kLinearStep;  // 15.000001
const float kLogStep = std::log(6.4f) / 27.0f;       // 0.068751775

float hzToMel(float hz) { return hz < kBreakHz ? hz / kLinearStep : kBreakMel + std::log(hz / kBreakHz) / kLogStep; }
float melToHz(float mel) { return mel < kBreakMel ? mel * kLinearStep : std::exp((mel - kBreakMel) * kLogStep) * kBreakHz; }
}  // namespace

std::vector<float> AudioMelSpectrogram::createHannWindow(int length, bool periodic) {
    if (length <= 0) return {};
    const float denominator = static_cast<float>(periodic ? length : length - 1);
    std::vector<float> window(static_cast<std::size_t>(length));
    for (int i = 0; i < length; ++i) window[std::size_t(i)] = (1.0f - std::cos((static_cast<float>(i) * kTwoPi) / denominator)) * 0.5f;
    return window;
}

std::vector<std::vector<float>> AudioMelSpectrogram::createMelFilterbank(int nFFT, int nMels, int sampleRate, float fMin,
                                                                         float fMax) {
    const int bins = nFFT / 2 + 1;
    const float melMin = hzToMel(fMin);
    const float melMax = hzToMel(fMax);
    std::vector<float> points(std::size_t(nMels) + 2);
    for (int i = 0; i < nMels + 2; ++i)
        points[std::size_t(i)] = melToHz(melMin + ((melMax - melMin) * static_cast<float>(i)) / static_cast<float>(nMels + 1));
    std::vector<float> binHz(static_cast<std::size_t>(bins));
    for (int j = 0; j < bins; ++j)
        binHz[std::size_t(j)] = (static_cast<float>(sampleRate) * static_cast<float>(j)) / static_cast<float>(nFFT);

    std::vector<std::vector<float>> bank(static_cast<std::size_t>(std::max(nMels, 0)),
                                         std::vector<float>(static_cast<std::size_t>(bins), 0.0f));
    for (int band = 0; band < nMels; ++band) {
        const float lowerHz = points[std::size_t(band)], centreHz = points[std::size_t(band) + 1], upperHz = points[std::size_t(band) + 2];
        const float height = 2.0f / (upperHz - lowerHz);
        for (int j = 0; j < bins; ++j) {
            const float binFrequency = binHz[std::size_t(j)];
            float weight = 0.0f;
            if (lowerHz <= binFrequency && binFrequency < centreHz) weight = (height * (binFrequency - lowerHz)) / (centreHz - lowerHz);
            else if (centreHz <= binFrequency && binFrequency <= upperHz) weight = (height * (upperHz - binFrequency)) / (upperHz - centreHz);
            bank[std::size_t(band)][std::size_t(j)] = weight;
        }
    }
    return bank;
}

AudioMelSpectrogram::AudioMelSpectrogram(int sampleRate, int nMels, int nFFT, int hopLength, int winLength,
                                         float preemph, int padTo, float logFloor, LogFloorMode logFloorMode,
                                         bool windowPeriodic)
    : sampleRate_(sampleRate),
      nFFT_(nFFT),
      hopLength_(hopLength),
      winLength_(winLength),
      fMin_(0.0f),
      fMax_(static_cast<float>(sampleRate) / 2.0f),
      preemph_(preemph),
      logFloor_(logFloor),
      logFloorMode_(logFloorMode),
      nMels_(nMels),
      padTo_(padTo > 1 ? padTo : 1),
      windowPeriodic_(windowPeriodic) {
    const auto refuse = [](const std::string& what) {
        throw InvalidParameters("Invalid log-mel parameters: " + what);
    };
    if (sampleRate < 1) refuse("sample rate " + std::to_string(sampleRate));
    if (nMels < 1) refuse(std::to_string(nMels) + " mel bands");
    if (nFFT < 1) refuse("transform length " + std::to_string(nFFT));
    if (hopLength < 1) refuse("hop length " + std::to_string(hopLength));
    if (winLength < 1 || winLength > nFFT)
        refuse("window length " + std::to_string(winLength) + " for transform length " + std::to_string(nFFT));
    if (!windowPeriodic && winLength < 2) refuse("a symmetric window needs at least 2 samples");
    if (!std::isfinite(preemph)) refuse("pre-emphasis is not finite");
    if (!std::isfinite(logFloor)) refuse("log floor is not finite");
    hannWindow_ = createHannWindow(winLength, windowPeriodic);
    melFilterbank_ = createMelFilterbank(nFFT, nMels, sampleRate, fMin_, fMax_);
    const std::size_t bins = std::size_t(nFFT / 2 + 1);
    for (const auto& row : melFilterbank_) melFilterbankFlat_.insert(melFilterbankFlat_.end(), row.begin(), row.end());

    for (const auto& row : melFilterbank_) {
        std::size_t first = 0;
        while (first < bins && row[first] == 0.0f) ++first;
        std::size_t last = bins;
        while (last > first && row[last - 1] == 0.0f) --last;
        bandStart_.push_back(static_cast<int>(first));
        bandLength_.push_back(static_cast<int>(last - first));
        bandOffset_.push_back(static_cast<int>(bandWeights_.size()));
        bandWeights_.insert(bandWeights_.end(), row.begin() + std::ptrdiff_t(first), row.begin() + std::ptrdiff_t(last));
    }

    if (nFFT > 0) fftSetup_ = vDSP_DFT_zop_CreateSetup(nullptr, vDSP_Length(nFFT), vDSP_DFT_Direction::FORWARD);
    const std::size_t n = std::size_t(std::max(nFFT, 0));
    imagIn_.assign(n, 0.0f);
    realOut_.assign(n, 0.0f);
    imagOut_.assign(n, 0.0f);
    frame_.assign(n, 0.0f);
    powerBlock_.assign(bins * kBatch, 0.0f);
    energyBlock_.assign(std::size_t(std::max(nMels, 0)) * kBatch, 0.0f);
}

AudioMelSpectrogram::~AudioMelSpectrogram() { vDSP_DFT_DestroySetup(fftSetup_); }

void AudioMelSpectrogram::framePower(const std::vector<float>& signal, std::size_t start, std::size_t lane) {
    const std::size_t offset = std::size_t(std::max(0, (nFFT_ - winLength_) / 2));
    const std::size_t signalLength = signal.size();
    const std::size_t windowed = start < signalLength ? std::min(signalLength - start, std::size_t(winLength_)) : 0;
    const std::size_t bins = std::size_t(nFFT_ / 2 + 1);
    float* lanePower = powerBlock_.data() + lane;
    if (!fftSetup_) {
        for (std::size_t k = 0; k < bins; ++k) lanePower[k * kBatch] = 0.0f;
        return;
    }
    // Zero outside the windowed part; the windowed part is written over.
    vDSP_vclr(frame_.data(), 1, offset);
    vDSP_vclr(frame_.data() + offset + windowed, 1, frame_.size() - offset - windowed);
    if (windowed > 0) vDSP_vmul(signal.data() + start, 1, hannWindow_.data(), 1, frame_.data() + offset, 1, windowed);
    // The frame is the real input as it stands; the imaginary input stays all zeros. The squared
    // magnitude goes into this frame's lane of the block, bin by bin.
    vDSP_DFT_Execute(fftSetup_, frame_.data(), imagIn_.data(), realOut_.data(), imagOut_.data());
    const float* re = realOut_.data();
    const float* im = imagOut_.data();
    for (std::size_t k = 0; k < bins; ++k) lanePower[k * kBatch] = re[k] * re[k] + im[k] * im[k];
}

void AudioMelSpectrogram::blockEnergies() {
    // The filterbank product over each band's non-zero bins only (the same sums as the dense
    // product, in the same order), for all the frames of the block at once: the lanes of a bin lie
    // side by side, so the inner loop is one vector operation per bin.
    const float* power = powerBlock_.data();
    float* energies = energyBlock_.data();
    for (int band = 0; band < nMels_; ++band) {
        const float* weights = bandWeights_.data() + bandOffset_[std::size_t(band)];
        const float* bandPower = power + std::size_t(bandStart_[std::size_t(band)]) * kBatch;
        const int len = bandLength_[std::size_t(band)];
        float acc[kBatch] = {};
        for (int k = 0; k < len; ++k) {
            const float wk = weights[k];
            for (std::size_t j = 0; j < kBatch; ++j) acc[j] += wk * bandPower[std::size_t(k) * kBatch + j];
        }
        std::copy(acc, acc + kBatch, energies + std::size_t(band) * kBatch);
    }
    logInPlace(energies, nMels_ * int(kBatch));
}

template <typename Store>
void AudioMelSpectrogram::computeFrames(const std::vector<float>& signal, long long frames, Store&& store) {
    const std::size_t offset = std::size_t(std::max(0, (nFFT_ - winLength_) / 2));
    const std::size_t bins = std::size_t(nFFT_ / 2 + 1);
    const auto batch = static_cast<long long>(kBatch);
    for (long long t0 = 0; t0 < frames; t0 += batch) {
        const auto count = static_cast<std::size_t>(std::min(batch, frames - t0));
        for (std::size_t j = 0; j < count; ++j)
            framePower(signal, (static_cast<std::size_t>(t0) + j) * std::size_t(hopLength_) + offset, j);
        // Lanes past the last frame hold zeros rather than the previous block's frames.
        for (std::size_t j = count; j < kBatch; ++j)
            for (std::size_t k = 0; k < bins; ++k) powerBlock_[k * kBatch + j] = 0.0f;
        blockEnergies();
        store(static_cast<std::size_t>(t0), count, static_cast<const float*>(energyBlock_.data()));
    }
}

void AudioMelSpectrogram::logInPlace(float* values, int count) const {
    if (logFloorMode_ == LogFloorMode::additive) {
        vDSP_vsadd(values, 1, &logFloor_, values, 1, vDSP_Length(count));
    } else {
        // v <= floor gives the floor; NaN stays NaN.
        for (int i = 0; i < count; ++i) values[i] = values[i] <= logFloor_ ? logFloor_ : values[i];
    }
    vvlogf(values, values, &count);
}

void AudioMelSpectrogram::emphasise(std::span<const float> audio, std::size_t pad, float preemph, float last,
                                    bool keepUnemphasised) {
    // The padded signal, in scratch kept from call to call.
    const std::size_t n = audio.size();
    signal_.resize(n + 2 * pad);
    std::fill(signal_.begin(), signal_.begin() + std::ptrdiff_t(pad), 0.0f);
    std::fill(signal_.end() - std::ptrdiff_t(pad), signal_.end(), 0.0f);
    float* x = signal_.data() + pad;
    if (keepUnemphasised) {
        std::copy(audio.begin(), audio.end(), x);
        return;
    }
    x[0] = audio[0] - preemph * last;
    if (n >= 2) {
        const float neg = -preemph;
        vDSP_vsma(audio.data(), 1, &neg, audio.data() + 1, 1, x + 1, 1, n - 1);
    }
}

AudioMelSpectrogram::FlatResult AudioMelSpectrogram::computeFlat(std::span<const float> audio, float lastAudioSample) {
    const long long sampleCount = static_cast<long long>(audio.size());
    const long long pad = nFFT_ / 2;
    const long long paddedLength = sampleCount + 2 * pad;
    const long long frameCount = (paddedLength - winLength_) / hopLength_ + 1;
    if (frameCount <= 0 || audio.empty()) return FlatResult{std::vector<float>(std::size_t(std::max(nMels_, 0)), 0.0f), 0, 1};
    const long long paddedFrames = padTo_ * ((frameCount - 1) / padTo_ + 1);

    // Mel-major keeps the pre-emphasis on the whole signal, the zero-padded first sample included
    // (audio[0] - preemph * lastAudioSample).
    emphasise(audio, std::size_t(pad), preemph_, lastAudioSample, false);
    FlatResult result{std::vector<float>(std::size_t(nMels_) * std::size_t(paddedFrames), 0.0f), int(frameCount), int(paddedFrames)};
    float* out = result.mel.data();
    computeFrames(signal_, frameCount, [&](std::size_t t0, std::size_t count, const float* energies) {
        // A band's frames are contiguous in both the block and the output.
        for (int band = 0; band < nMels_; ++band)
            std::copy(energies + std::size_t(band) * kBatch, energies + std::size_t(band) * kBatch + count,
                      out + std::size_t(band) * std::size_t(paddedFrames) + t0);
    });
    return result;
}

AudioMelSpectrogram::FlatResult AudioMelSpectrogram::computeFlatTransposed(std::span<const float> audio,
                                                                           float lastAudioSample,
                                                                           PaddingMode paddingMode,
                                                                           std::optional<int> expectedFrameCount) {
    const long long sampleCount = static_cast<long long>(audio.size());
    long long pad = 0, frameCount = 0;
    if (paddingMode == PaddingMode::prePadded) {
        frameCount = std::max<long long>(0, (sampleCount - nFFT_) / hopLength_ + 1);
    } else {
        pad = nFFT_ / 2;
        frameCount = (sampleCount + 2 * pad - winLength_) / hopLength_ + 1;
    }
    if (expectedFrameCount) frameCount = *expectedFrameCount;
    if (frameCount <= 0 || audio.empty()) return FlatResult{std::vector<float>(std::size_t(std::max(nMels_, 0)), 0.0f), 0, 1};
    const long long paddedFrames = ((frameCount + padTo_ - 1) / padTo_) * padTo_;

    emphasise(audio, std::size_t(pad), preemph_, lastAudioSample, preemph_ == 0.0f);
    FlatResult result{std::vector<float>(std::size_t(paddedFrames) * std::size_t(nMels_), 0.0f), int(frameCount), int(paddedFrames)};
    float* out = result.mel.data();
    const std::size_t bands = std::size_t(nMels_);
    computeFrames(signal_, frameCount, [&](std::size_t t0, std::size_t count, const float* energies) {
        for (std::size_t j = 0; j < count; ++j)
            for (std::size_t band = 0; band < bands; ++band) out[(t0 + j) * bands + band] = energies[band * kBatch + j];
    });
    return result;
}

AudioMelSpectrogram::NestedResult AudioMelSpectrogram::compute(const std::vector<float>& audio) {
    const long long sampleCount = static_cast<long long>(audio.size());
    const long long frameCount = (sampleCount - winLength_) / hopLength_ + 1;
    if (frameCount <= 0) return NestedResult{{}, 0};
    const std::size_t bins = std::size_t(nFFT_ / 2 + 1);
    std::vector<std::vector<float>> rows(std::size_t(nMels_), std::vector<float>(std::size_t(frameCount), 0.0f));
    for (long long frameIndex = 0; frameIndex < frameCount; ++frameIndex) {
        std::vector<float> frame(std::size_t(nFFT_), 0.0f);
        for (int k = 0; k < winLength_; ++k) {
            const long long at = frameIndex * hopLength_ + k;
            if (at < sampleCount) frame[std::size_t(k)] = audio[std::size_t(at)] * hannWindow_[std::size_t(k)];
        }
        std::vector<float> power(bins, 0.0f);
        if (fftSetup_) {
            const auto len = static_cast<std::size_t>(nFFT_);
            std::vector<float> imag(len, 0.0f), outRe(len), outIm(len);
            vDSP_DFT_Execute(fftSetup_, frame.data(), imag.data(), outRe.data(), outIm.data());
            for (std::size_t k = 0; k < bins; ++k) power[k] = outRe[k] * outRe[k] + outIm[k] * outIm[k];
        }
        for (int band = 0; band < nMels_; ++band) {
            const auto& row = melFilterbank_[std::size_t(band)];
            float energy = 0.0f;
            vDSP_dotpr(row.data(), 1, power.data(), 1, &energy, vDSP_Length(std::min(row.size(), power.size())));
            logInPlace(&energy, 1);
            rows[std::size_t(band)][std::size_t(frameIndex)] = energy;
        }
    }
    return NestedResult{{std::move(rows)}, int(frameCount)};
}

}  // namespace vocalith
