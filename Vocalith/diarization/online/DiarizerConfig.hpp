#pragma once
// Settings of the chunked diarization pipeline.
#include <cstdint>
#include <optional>
#include <string>

namespace vocalith {

struct DiarizerConfig {
    float clusteringThreshold = 0.7f;
    float minSpeechDuration = 1.0f;
    float minEmbeddingUpdateDuration = 2.0f;
    float minSilenceGap = 0.5f;
    std::int64_t numClusters = -1;
    float minActiveFramesCount = 10.0f;
    bool debugMode = false;
    float chunkDuration = 10.0f;
    float chunkOverlap = 0.0f;

    static DiarizerConfig defaultConfig() { return {}; }

    // Why chunks of this configuration cannot be cut at `sampleRate`: a rate other than the
    // models' 16000 Hz, a duration or overlap that is not finite, a chunk longer than the
    // segmentation window or shorter than a second, or an overlap that leaves no step.
    std::optional<std::string> validate(std::int64_t sampleRate) const;

    // Whole seconds, halves away from zero.
    std::int64_t roundedChunkSeconds() const;
    std::int64_t roundedOverlapSeconds() const;
};

}  // namespace vocalith
