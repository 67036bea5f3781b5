#pragma once
// Log-mel features of engine audio, built once per model: Hann window, Slaney-scale filterbank with
// area normalisation, unscaled power spectrum. Not safe for concurrent calls (shared scratch).
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <vector>

#include "accelerate/vDSP.hpp"

namespace vocalith {

class AudioMelSpectrogram {
public:
    enum class PaddingMode { center = 0, prePadded = 1 };
    enum class LogFloorMode { additive = 0, clamped = 1 };

    static constexpr float defaultPreemph = 0.97f;

    class InvalidParameters : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    struct FlatResult {
        std::vector<float> mel;
        int melLength = 0;  // frames computed
        int numFrames = 0;  // frames the array has room for (a multiple of padTo)
    };
    struct NestedResult {
        std::vector<std::vector<std::vector<float>>> mel;  // one element: nMels rows of melLength values
        int melLength = 0;
    };

    // Throws InvalidParameters for what cannot be computed: a rate, band count, transform length
    // or hop below 1, a window longer than the transform (or shorter than 2 when not periodic),
    // a pre-emphasis or log floor that is not finite.
    AudioMelSpectrogram(int sampleRate = 16000, int nMels = 128, int nFFT = 512, int hopLength = 160,
                        int winLength = 400, float preemph = defaultPreemph, int padTo = 0,
                        float logFloor = 5.9604645e-8f, LogFloorMode logFloorMode = LogFloorMode::additive,
                        bool windowPeriodic = false);
    ~AudioMelSpectrogram();
    AudioMelSpectrogram(const AudioMelSpectrogram&) = delete;
    AudioMelSpectrogram& operator=(const AudioMelSpectrogram&) = delete;

    // Mel-major: band m of frame t at m * numFrames + t.
    FlatResult computeFlat(std::span<const float> audio, float lastAudioSample = 0.0f);
    // Frame-major: band m of frame t at t * nMels + m.
    FlatResult computeFlatTransposed(std::span<const float> audio, float lastAudioSample = 0.0f,
                                     PaddingMode paddingMode = PaddingMode::center,
                                     std::optional<int> expectedFrameCount = std::nullopt);
    // No padding, no pre-emphasis, the window at the start of each frame.
    NestedResult compute(const std::vector<float>& audio);

    int sampleRate() const { return sampleRate_; }
    int nFFT() const { return nFFT_; }
    int hopLength() const { return hopLength_; }
    int winLength() const { return winLength_; }
    int nMels() const { return nMels_; }
    int padTo() const { return padTo_; }
    float fMin() const { return fMin_; }
    float fMax() const { return fMax_; }
    float preemph() const { return preemph_; }
    float logFloor() const { return logFloor_; }
    LogFloorMode logFloorMode() const { return logFloorMode_; }
    bool windowPeriodic() const { return windowPeriodic_; }
    const std::vector<std::vector<float>>& getFilterbank() const { return melFilterbank_; }
    const std::vector<float>& getHannWindow() const { return hannWindow_; }
    const std::vector<float>& melFilterbankFlat() const { return melFilterbankFlat_; }

    static std::vector<float> createHannWindow(int length, bool periodic);
    static std::vector<std::vector<float>> createMelFilterbank(int nFFT, int nMels, int sampleRate, float fMin,
                                                               float fMax);

private:
    void computePowerSpectrumInPlace();
    // Windows x[s ..] into the centred frame and leaves the log-mel energies of it at `out`, `step`
    // apart.
    void melFrame(const std::vector<float>& x, std::size_t s, float* out, std::size_t step);
    // The logarithm of each mel energy, after the floor is added (additive) or applied (clamped).
    void logInPlace(float* values, int count) const;

    int sampleRate_;
    int nFFT_;
    int hopLength_;
    int winLength_;
    float fMin_;
    float fMax_;
    float preemph_;
    float logFloor_;
    LogFloorMode logFloorMode_;
    float padValue_ = 0.0f;
    int nMels_;
    int padTo_;
    bool windowPeriodic_;
    std::vector<float> hannWindow_;
    std::vector<std::vector<float>> melFilterbank_;
    std::vector<float> melFilterbankFlat_;
    // The same weights without their zeros: band m covers bins bandStart_[m] .. + bandLength_[m] - 1,
    // its weights contiguous from bandOffset_[m] in bandWeights_.
    std::vector<int> bandStart_, bandLength_, bandOffset_;
    std::vector<float> bandWeights_;
    platform::accelerate::vDSP_DFT_Setup fftSetup_ = nullptr;
    std::vector<float> imagIn_, realOut_, imagOut_;  // the frame itself is the real input
    std::vector<float> powerSpec_, imagSq_;
    std::vector<float> frame_;
    std::vector<float> melEnergies_;
};

}  // namespace vocalith
