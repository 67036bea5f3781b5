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
    // Frames are computed a block at a time: their power spectra side by side, bin by bin, so that
    // the band products, the logarithms and the stores run over whole vectors of frames.
    static constexpr std::size_t kBatch = 8;

    // Windows x[s ..] into the centred frame and writes its power spectrum into lane `lane` of the
    // block.
    void framePower(const std::vector<float>& signal, std::size_t start, std::size_t lane);
    // The log-mel energies of the block's lanes: band m of lane j at m * kBatch + j.
    void blockEnergies();
    // Frames 0 .. frames - 1 of the signal, a block at a time, each handed to
    // store(firstFrame, count, energies).
    template <typename Store>
    void computeFrames(const std::vector<float>& signal, long long frames, Store&& store);
    // The logarithm of each mel energy, after the floor is added (additive) or applied (clamped).
    void logInPlace(float* values, int count) const;
    // The pre-emphasised audio with `pad` zeros on each side into signal_ (the audio as it is
    // when `keepUnemphasised`).
    void emphasise(std::span<const float> audio, std::size_t pad, float preemph, float last, bool keepUnemphasised);

    int sampleRate_;
    int nFFT_;
    int hopLength_;
    int winLength_;
    float fMin_;
    float fMax_;
    float preemph_;
    float logFloor_;
    LogFloorMode logFloorMode_;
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
    std::vector<float> frame_;
    std::vector<float> powerBlock_;   // bins x kBatch
    std::vector<float> energyBlock_;  // nMels x kBatch
    std::vector<float> signal_;       // the padded signal of the last call
};

}  // namespace vocalith
