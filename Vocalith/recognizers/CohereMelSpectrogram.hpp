#pragma once
// Per-utterance normalised log-mel features of engine audio for the Cohere encoder: pre-emphasis,
// centred zero padding, Hann window, DFT magnitude to a power, Slaney mel filterbank, natural log,
// per-bin mean and variance normalisation over the valid frames, padding frames zeroed.
#include <memory>
#include <vector>

namespace vocalith {

class CohereMelSpectrogram {
public:
    struct Config {
        int sampleRate;
        int winLength;
        int hopLength;  // must not be 0
        int nMels;
        float fMin;
        float fMax;
        float preemph;  // 0 turns pre-emphasis off
        float magPower;
        float logZeroGuard;
        float cmvnEpsilon;
    };

    struct Output {
        std::vector<std::vector<float>> mel;  // nMels rows, one value per frame
        int validFrames = 0;
    };

    struct Fixed {
        std::vector<std::vector<float>> mel;
        int featureLength = 0;
    };

    // Throws std::invalid_argument for a hop length or window length below 1, std::runtime_error
    // "vDSP.FFT setup failed for n=<nFFT>" when no transform can be set up.
    explicit CohereMelSpectrogram(const Config& config);
    ~CohereMelSpectrogram();
    CohereMelSpectrogram(const CohereMelSpectrogram&) = delete;
    CohereMelSpectrogram& operator=(const CohereMelSpectrogram&) = delete;

    const Config& config() const { return config_; }
    int nFFT() const { return nFFT_; }
    const std::vector<float>& paddedWindow() const { return paddedWindow_; }

    Output compute(const std::vector<float>& audio) const;
    int validFrameCount(long long samples) const;

    static Fixed padOrTruncate(const std::vector<std::vector<float>>& mel, int validFrames, int fixedFrames);

    // nMels rows of nFFT / 2 + 1 weights.
    static std::vector<std::vector<float>> slaneyMelFilter(int sampleRate, int nFFT, int nMels, float fMin, float fMax);

private:
    struct Dft;
    Config config_;
    int nFFT_ = 1;
    std::vector<float> paddedWindow_;
    std::vector<std::vector<float>> melFilter_;
    std::unique_ptr<Dft> dft_;
};

}  // namespace vocalith
