#pragma once
// Log-mel front end of the unified models: a fixed-length window, per-feature normalisation over
// the valid frames, and the encoder's "mel" / "mel_length" arrays.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "coreml/MLMultiArray.hpp"

namespace vocalith {

class AudioMelSpectrogram;

class UnifiedMelExtractor {
public:
    struct Features {
        platform::coreml::MLMultiArrayPtr mel;     // float32 [1, nMels, totalFrames], bin-major
        platform::coreml::MLMultiArrayPtr length;  // int32 [1]: valid frames
    };

    UnifiedMelExtractor(int melFeatures, std::int64_t windowSamples);

    // `window` holds exactly windowSamples() samples; `validCount` of them are real audio.
    Features features(std::span<const float> window, std::int64_t validCount) const;

    // Frame-major values (frame t, bin m at t * nMels + m): every bin is standardised over the
    // first `validFrames` frames, later frames become 0; all zeros when validFrames <= 0.
    static void normalizePerFeature(std::vector<float>& values, int nMels, int frames, int validFrames);

    int nMels() const { return nMels_; }
    int hopLength() const { return hopLength_; }
    std::int64_t windowSamples() const { return windowSamples_; }
    int totalFrames() const { return totalFrames_; }

private:
    std::shared_ptr<AudioMelSpectrogram> mel_;
    int nMels_;
    int hopLength_ = 160;
    std::int64_t windowSamples_;
    int totalFrames_;
};

}  // namespace vocalith
