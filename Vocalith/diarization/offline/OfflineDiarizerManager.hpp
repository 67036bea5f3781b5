#pragma once
// The batch diarization pipeline: segmentation and embedding extraction as two overlapping
// workers joined by a window stream, then clustering (agglomerative, VBx, speaker-count bounds),
// assignment, reconstruction, the embeddings export and the stage times.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "coreml/MLModelConfiguration.hpp"
#include "diarization/offline/OfflineDiarizerConfig.hpp"
#include "diarization/offline/OfflineDiarizerModels.hpp"
#include "diarization/offline/OfflineReconstruction.hpp"
#include "diarization/offline/OfflineSegmentationProcessor.hpp"
#include "diarization/offline/SegmentationOutput.hpp"
#include "diarization/offline/TimedEmbedding.hpp"
#include "diarization/online/DiarizationResult.hpp"
#include "runtime/AppLogger.hpp"

namespace vocalith {

class AudioSampleSource;
class PLDATransform;
class SegmentationChunkStream;

// The hand-off between the two phases; clusterable later or more than once while its source lives.
// Its segmentation keeps the speaker weights the reconstruction reads, not the per-class log
// probabilities, which nothing after the segmentation reads.
struct PreparedDiarization {
    std::shared_ptr<const AudioSampleSource> audioSource;
    SegmentationOutput segmentation;
    std::vector<TimedEmbedding> timedEmbeddings;
    double audioLoadingSeconds = 0;
    double segmentationSeconds = 0;
    double embeddingExtractionSeconds = 0;
    double prepareWallSeconds = 0;

    std::int64_t embeddingCount() const { return static_cast<std::int64_t>(timedEmbeddings.size()); }
    std::int64_t segmentationChunkCount() const { return segmentation.numChunks; }
};

class OfflineDiarizerManager {
public:
    // Called from the segmentation worker once per window: (1-based window, expected windows).
    using ProgressCallback = std::function<void(std::int64_t, std::int64_t)>;

    explicit OfflineDiarizerManager(OfflineDiarizerConfig config);

    DiarizationResult process(const std::filesystem::path& audioFile, const ProgressCallback& progress = {});
    DiarizationResult process(std::vector<float> audio, const ProgressCallback& progress = {});
    DiarizationResult process(std::shared_ptr<const AudioSampleSource> audioSource, double audioLoadingSeconds,
                              const ProgressCallback& progress = {});

    PreparedDiarization prepare(std::vector<float> audio, const ProgressCallback& progress = {});
    PreparedDiarization prepare(std::shared_ptr<const AudioSampleSource> audioSource, double audioLoadingSeconds,
                                const ProgressCallback& progress = {});
    DiarizationResult cluster(const PreparedDiarization& prepared) const;

    void initialize(OfflineDiarizerModels models);
    // Loads once (concurrent callers wait for the one load), recovers from a damaged cache by
    // deleting the "speaker-diarization" folder and loading again, then warms the models up.
    void prepareModels(const std::optional<std::filesystem::path>& directory = std::nullopt,
                       const std::optional<platform::coreml::MLModelConfiguration>& configuration = std::nullopt,
                       bool forceRedownload = false);

    const OfflineDiarizerConfig& config() const { return config_; }
    std::shared_ptr<const OfflineDiarizerModels> models() const;

private:
    void prewarmModelsIfNeeded(const OfflineDiarizerModels& models) const;
    void prewarmSegmentationModel(const OfflineDiarizerModels& models) const;
    void prewarmEmbeddingStack(const OfflineDiarizerModels& models) const;
    static void purgeDiarizerRepo(const std::filesystem::path& directory);
    void exportEmbeddings(const std::vector<TimedEmbedding>& embeddings, const std::vector<std::int64_t>& assignments,
                          const std::string& path) const;
    std::shared_ptr<const OfflineDiarizerModels> validatedModels();
    std::int64_t expectedChunks(const AudioSampleSource& source) const;
    DiarizationResult diarize(std::shared_ptr<const AudioSampleSource> source, double audioLoadingSeconds,
                              const ProgressCallback& progress);
    struct WorkerResults;
    WorkerResults runPreparationWorkers(const AudioSampleSource& source, const OfflineDiarizerModels& models,
                                        std::int64_t expectedChunks, const ProgressCallback& progress, SegmentationRows rows,
                                        const std::function<double(SegmentationChunkStream&)>& embed) const;
    // Recordings of more windows than `clustering.windowChunks` (OfflineDiarizerPieces.cpp).
    DiarizationResult processInPieces(std::shared_ptr<const AudioSampleSource> source, double audioLoadingSeconds,
                                      const ProgressCallback& progress, const OfflineDiarizerModels& models) const;
    DiarizationResult clusterInPieces(const PreparedDiarization& prepared, const OfflineDiarizerModels& models) const;
    OfflineReconstruction::SpanEmbedder spanEmbedder(const OfflineDiarizerModels& models, const PLDATransform& plda,
                                                     std::shared_ptr<const AudioSampleSource> source) const;
    DiarizationResult result(std::vector<TimedSpeakerSegment> segments, std::map<std::string, std::vector<float>> database,
                             const std::vector<TimedEmbedding>& embeddings, const std::vector<std::int64_t>& assignments,
                             const std::vector<std::int64_t>& labels,
                             const std::function<PipelineTimings()>& timings) const;

    AppLogger logger;
    OfflineDiarizerConfig config_;
    mutable std::mutex modelsMutex_;  // guards models_
    std::shared_ptr<const OfflineDiarizerModels> models_;
    std::mutex loadMutex_;  // one model load at a time
};

}  // namespace vocalith
