#include "runtime/AudioValidation.hpp"

namespace vocalith {

AudioValidationResult AudioValidation::evaluate(std::size_t count, float sumOfSquares) {
    AudioValidationResult result;
    result.durationSeconds = static_cast<float>(count) / 16000.0f;
    if (result.durationSeconds < 1.0f) result.issues.emplace_back("Audio too short (minimum 1 second)");
    if (count == 0) result.issues.emplace_back("No audio data");
    const float rms = count == 0 ? 0.0f : std::sqrt(sumOfSquares / static_cast<float>(count));
    if (rms < 0.01f) {
        result.issues.emplace_back("Audio too quiet or silent");
        result.isValid = false;
        return result;
    }
    result.isValid = result.issues.empty();
    return result;
}

bool AudioValidation::validateEmbedding(const std::vector<float>& embedding) const {
    if (embedding.empty()) return false;
    float sum = 0.0f;
    for (float v : embedding) {
        if (!std::isfinite(v)) return false;
        sum += v * v;
    }
    return std::sqrt(sum) > 0.1f;
}

}  // namespace vocalith
