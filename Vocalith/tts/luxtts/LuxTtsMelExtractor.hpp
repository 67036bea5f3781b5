#pragma once
// The log-mel frames of a 24 kHz voice prompt that condition the LuxTTS flow decoder: 100 natural-log
// HTK mel energies of a 1024-point magnitude spectrum every 256 samples. The window and filterbank
// are built once per process; each extractor owns its DFT setup, so extractors run in parallel.
#include <cstdint>
#include <memory>
#include <vector>

namespace vocalith {

class LuxTtsMelExtractor {
public:
    LuxTtsMelExtractor();
    ~LuxTtsMelExtractor();
    LuxTtsMelExtractor(const LuxTtsMelExtractor&) = delete;
    LuxTtsMelExtractor& operator=(const LuxTtsMelExtractor&) = delete;

    // (sampleCount + 128) / 256: n / 256 rounded to the nearest integer, halves up.
    static std::int64_t frameCount(std::int64_t sampleCount);

    // frameCount(audio.size()) frames of 100 values; none for fewer than 128 samples or without a
    // DFT setup. Never throws for lack of input.
    std::vector<std::vector<float>> extract(const std::vector<float>& audio) const;

    int nFFT() const { return nFFT_; }
    int hop() const { return hop_; }
    int nMels() const { return nMels_; }
    int sampleRate() const { return sampleRate_; }
    const std::vector<float>& hannWindow() const;
    // Filter i's weight for bin k at i * 513 + k.
    const std::vector<float>& melFilterbankFlat() const;

    // The padded signal frame k of `extract` reads from: 512 mirrored samples at each end.
    static std::vector<float> reflectPadded(const std::vector<float>& audio);

private:
    struct Tables;
    static const Tables& sharedTables();
    static std::vector<float> periodicHannWindow(int length);
    static std::vector<float> htkMelFilterbank(int nFFT, int nMels, int sampleRate);

    int nFFT_;
    int hop_;
    int nMels_;
    int sampleRate_;
    const Tables* tables_;
    struct Setup;
    std::unique_ptr<Setup> fftSetup_;
};

}  // namespace vocalith
