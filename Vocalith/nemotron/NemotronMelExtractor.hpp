#pragma once
// The Nemotron front end: log-mel features of 16 kHz audio in the encoders' layout [1, mels, T].
// The engine keeps scratch buffers, so one extractor serves one computation at a time.
#include <memory>
#include <span>

#include "coreml/MLMultiArray.hpp"

namespace vocalith {

class AudioMelSpectrogram;

struct NemotronMelExtractor {
    std::shared_ptr<AudioMelSpectrogram> mel;
    int nMels = 128;
    int hopLength = 160;

    // An extractor with the Nemotron settings (512-point FFT, 400-sample symmetric Hann window,
    // 160-sample hop, pre-emphasis 0.97, additive log floor 2^-24) and `nMels` bands.
    static NemotronMelExtractor make(int nMels);

    // Centre-padded frames, pre-emphasis started afresh (the previous sample counts as 0);
    // T = (N + 112) / 160 + 1, or one frame of zeros for no samples.
    platform::coreml::MLMultiArrayPtr melSpectrogram(std::span<const float> samples) const;
};

}  // namespace vocalith
