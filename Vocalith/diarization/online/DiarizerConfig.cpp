#include "diarization/online/DiarizerConfig.hpp"

#include <cmath>

namespace vocalith {

namespace {

constexpr std::int64_t modelSampleRate = 16000;
constexpr std::int64_t windowSeconds = 10;  // the segmentation model's 160000 samples

}  // namespace

std::int64_t DiarizerConfig::roundedChunkSeconds() const { return static_cast<std::int64_t>(std::round(chunkDuration)); }

std::int64_t DiarizerConfig::roundedOverlapSeconds() const { return static_cast<std::int64_t>(std::round(chunkOverlap)); }

std::optional<std::string> DiarizerConfig::validate(std::int64_t sampleRate) const {
    if (sampleRate != modelSampleRate)
        return "Sample rate " + std::to_string(sampleRate) + " Hz is not supported; the models take 16000 Hz audio";
    if (!std::isfinite(chunkDuration) || !std::isfinite(chunkOverlap))
        return std::string("Chunk duration and overlap must be finite");
    // Beyond the window the models would see only its first 10 seconds.
    if (std::round(chunkDuration) > static_cast<float>(windowSeconds))
        return "Chunk duration " + std::to_string(chunkDuration) + " s exceeds the 10 s segmentation window";
    if (std::round(chunkDuration) < 1.0f) return "Chunk duration must round to at least 1 s";
    if (std::round(chunkOverlap) < 0.0f) return std::string("Chunk overlap must not be negative");
    if (roundedOverlapSeconds() >= roundedChunkSeconds())
        return "Chunk overlap " + std::to_string(chunkOverlap) + " s leaves no step between chunks of " +
               std::to_string(chunkDuration) + " s";
    return std::nullopt;
}

}  // namespace vocalith
