#include "nemotron/NemotronMelExtractor.hpp"

#include <algorithm>

#include "runtime/AudioMelSpectrogram.hpp"

namespace vocalith {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

NemotronMelExtractor NemotronMelExtractor::make(int nMels) {
    constexpr float logFloor = 5.9604644775390625e-8f;  // 2^-24
    NemotronMelExtractor extractor;
    extractor.mel = std::make_shared<AudioMelSpectrogram>(16000, nMels, 512, 160, 400, 0.97f, 0, logFloor,
                                                          AudioMelSpectrogram::LogFloorMode::additive, false);
    extractor.nMels = nMels;
    extractor.hopLength = 160;
    return extractor;
}

platform::coreml::MLMultiArrayPtr NemotronMelExtractor::melSpectrogram(std::span<const float> samples) const {
    auto flat = mel->computeFlatTransposed(samples, 0.0f, AudioMelSpectrogram::PaddingMode::center);
    // With no samples the engine answers one frame of zeros and a count of 0.
    const int frames = std::max(1, flat.melLength);
    auto out = MLMultiArray::make({1, nMels, frames}, MLMultiArrayDataType::float32);
    float* dst = out->mutableData<float>();
    const std::size_t bands = static_cast<std::size_t>(nMels), t = static_cast<std::size_t>(frames);
    for (std::size_t i = 0; i < t; ++i) {
        const float* row = flat.mel.data() + i * bands;
        if ((i + 1) * bands > flat.mel.size()) break;
        for (std::size_t j = 0; j < bands; ++j) dst[j * t + i] = row[j];
    }
    return out;
}

}  // namespace vocalith
