#pragma once
// Plausibility checks before diarization: is a stretch of engine audio worth processing, and is a
// speaker embedding usable.
#include <cmath>
#include <vector>

#include "runtime/AudioValidationResult.hpp"

namespace vocalith {

struct AudioValidation {
    // Any collection of Float samples at 16 kHz (a vector, span or view).
    template <typename Samples>
    AudioValidationResult validateAudio(const Samples& samples) const {
        std::size_t count = 0;
        float sum = 0.0f;
        for (float v : samples) {
            sum += v * v;
            ++count;
        }
        return evaluate(count, sum);
    }

    bool validateEmbedding(const std::vector<float>& embedding) const;

private:
    static AudioValidationResult evaluate(std::size_t count, float sumOfSquares);
};

}  // namespace vocalith
