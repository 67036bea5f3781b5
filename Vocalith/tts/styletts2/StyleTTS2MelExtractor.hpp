#pragma once
// Log-mel spectrogram of a reference recording, as the reference encoder reads it: reflect-padded
// frames, periodic Hann window centred in the transform, power spectrum, HTK mel bands, then
// (ln(eps + e) - mean) / std. Immutable after construction; one DFT set-up per object.
#include <cstdint>
#include <vector>

namespace platform::accelerate {
struct vDSP_DFT_SetupStruct;
}

namespace vocalith {

class StyleTTS2MelExtractor {
public:
    struct Mel {
        std::vector<float> mel;  // nMels x frames, band-major
        std::int64_t frames = 0;
    };

    StyleTTS2MelExtractor(std::int64_t nFFT, std::int64_t winLength, std::int64_t hopLength, std::int64_t nMels,
                          std::int64_t filterSampleRate, float mean, float std, float logEpsilon);
    ~StyleTTS2MelExtractor();
    StyleTTS2MelExtractor(const StyleTTS2MelExtractor&) = delete;
    StyleTTS2MelExtractor& operator=(const StyleTTS2MelExtractor&) = delete;

    Mel compute(const std::vector<float>& audio) const;

    // Mirror padding without repeating the edge sample; clamped for inputs shorter than the pad.
    static std::vector<float> reflectPad(const std::vector<float>& samples, std::int64_t pad);

    const std::int64_t nFFT;
    const std::int64_t winLength;
    const std::int64_t hopLength;
    const std::int64_t nMels;
    const float mean;
    const float std;
    const float logEps;
    const std::int64_t nFreqBins;
    const std::vector<float> window;
    const std::vector<float> melFilterbankFlat;  // nMels x nFreqBins

private:
    platform::accelerate::vDSP_DFT_SetupStruct* fftSetup_ = nullptr;
};

}  // namespace vocalith
