#include "streaming/UnifiedMelExtractor.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "runtime/AudioMelSpectrogram.hpp"

namespace vocalith {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

UnifiedMelExtractor::UnifiedMelExtractor(int melFeatures, std::int64_t windowSamples)
    : mel_(std::make_shared<AudioMelSpectrogram>(16000, melFeatures, 512, 160, 400, 0.97f, 0, 5.9604645e-8f,
                                                 AudioMelSpectrogram::LogFloorMode::additive, false)),
      nMels_(melFeatures),
      windowSamples_(windowSamples),
      totalFrames_(static_cast<int>(windowSamples / 160 + 1)) {}

void UnifiedMelExtractor::normalizePerFeature(std::vector<float>& values, int nMels, int frames, int validFrames) {
    if (validFrames <= 0) {
        std::fill(values.begin(), values.end(), 0.0f);
        return;
    }
    validFrames = std::min(validFrames, frames);
    for (int band = 0; band < nMels; ++band) {
        float sum = 0;
        for (int frame = 0; frame < validFrames; ++frame) sum += values[static_cast<std::size_t>(frame) * nMels + band];
        const float mean = sum / static_cast<float>(validFrames);
        float squares = 0;
        for (int frame = 0; frame < validFrames; ++frame) {
            const float deviation = values[static_cast<std::size_t>(frame) * nMels + band] - mean;
            squares += deviation * deviation;
        }
        const float divisor = validFrames > 1 ? static_cast<float>(validFrames - 1) : 1.0f;
        const float stddev = std::sqrt(squares / divisor) + 0.00001f;
        for (int frame = 0; frame < frames; ++frame) {
            auto& value = values[static_cast<std::size_t>(frame) * nMels + band];
            value = frame < validFrames ? (value - mean) / stddev : 0.0f;
        }
    }
}

UnifiedMelExtractor::Features UnifiedMelExtractor::features(std::span<const float> window,
                                                            std::int64_t validCount) const {
    auto flat = mel_->computeFlatTransposed(window, 0.0f, AudioMelSpectrogram::PaddingMode::center, totalFrames_);
    flat.mel.resize(static_cast<std::size_t>(totalFrames_) * nMels_, 0.0f);
    const int valid = static_cast<int>(std::clamp<std::int64_t>(validCount / hopLength_, 0, totalFrames_));
    normalizePerFeature(flat.mel, nMels_, totalFrames_, valid);

    auto mel = MLMultiArray::make({1, nMels_, totalFrames_}, MLMultiArrayDataType::float32);
    float* out = mel->mutableData<float>();
    for (int m = 0; m < nMels_; ++m) {
        for (int t = 0; t < totalFrames_; ++t) {
            out[static_cast<std::size_t>(m) * totalFrames_ + t] = flat.mel[static_cast<std::size_t>(t) * nMels_ + m];
        }
    }
    auto length = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
    length->mutableData<std::int32_t>()[0] = valid;
    return {mel, length};
}

}  // namespace vocalith
