#pragma once
// The chunked online pipeline: each chunk is segmented, each local speaker embedded and matched
// against a speaker database that lives as long as the manager, so ids hold across calls.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "diarization/online/DiarizationResult.hpp"
#include "diarization/online/DiarizerConfig.hpp"
#include "diarization/online/DiarizerModels.hpp"
#include "diarization/online/EmbeddingExtractor.hpp"
#include "diarization/online/SegmentationProcessor.hpp"
#include "diarization/online/SpeakerManager.hpp"
#include "runtime/AppLogger.hpp"
#include "runtime/AudioValidation.hpp"

namespace vocalith {

// The frame grid of one chunk; frame i begins at start + i x step.
struct SlidingWindow {
    double start = 0;
    double duration = 0.0619375;
    double step = 0.016875;
};

class DiarizerManager {
public:
    using ProgressHandler = std::function<void(double)>;

    explicit DiarizerManager(const DiarizerConfig& config = DiarizerConfig::defaultConfig());

    bool isAvailable() const { return models.has_value(); }
    std::shared_ptr<const platform::coreml::MLModel> segmentationModel() const;

    void initialize(const DiarizerModels& bundle);
    void cleanup();

    template <typename Samples>
    AudioValidationResult validateAudio(const Samples& samples) const {
        return audioValidation.validateAudio(samples);
    }
    bool validateEmbedding(const std::vector<float>& embedding) const { return audioValidation.validateEmbedding(embedding); }

    void initializeKnownSpeakers(const std::vector<Speaker>& speakers);

    // Throws DiarizerError.notInitialized, processingFailed, embeddingExtractionFailed.
    std::vector<float> extractSpeakerEmbedding(std::span<const float> samples);

    // Throws DiarizerError: notInitialized, processingFailed for a configuration or sample rate
    // the models cannot take (DiarizerConfig::validate), and the stages' errors.
    DiarizationResult performCompleteDiarization(std::span<const float> samples, std::int64_t sampleRate = 16000,
                                                 double atTime = 0, const ProgressHandler& progressHandler = {});

    const SegmentationProcessor segmentationProcessor;
    std::optional<EmbeddingExtractor> embeddingExtractor;
    SpeakerManager speakerManager;

private:
    struct ChunkOutcome {
        std::vector<TimedSpeakerSegment> segments;
        double segmentationSeconds = 0;
        double embeddingSeconds = 0;
        double clusteringSeconds = 0;
    };

    ChunkOutcome processChunk(std::span<const float> chunk, double offset, const DiarizerModels& bundle,
                              std::vector<float>& buffer, std::int64_t chunkSize);
    std::vector<TimedSpeakerSegment> buildSegments(const std::vector<std::vector<float>>& frames,
                                                   const std::vector<std::string>& ids,
                                                   const std::vector<std::vector<float>>& embeddings,
                                                   const std::vector<float>& activity, const SlidingWindow& window) const;

    AppLogger logger;
    DiarizerConfig config;
    std::optional<DiarizerModels> models;
    AudioValidation audioValidation;
};

}  // namespace vocalith
