#include "diarization/offline/OfflineDiarizerManager.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <map>
#include <stop_token>
#include <thread>

#include "asr/TaskCancellation.hpp"
#include "diarization/ModelLoading.hpp"
#include "diarization/offline/OfflineClustering.hpp"
#include "diarization/offline/OfflineDiarizationError.hpp"
#include "diarization/offline/OfflineEmbeddingExtractor.hpp"
#include "diarization/offline/OfflineReconstruction.hpp"
#include "diarization/offline/OfflineSegmentationProcessor.hpp"
#include "diarization/offline/SegmentationChunkStream.hpp"
#include "diarization/offline/PLDATransform.hpp"
#include "runtime/AudioSampleSource.hpp"
#include "runtime/AudioSourceFactory.hpp"
#include "runtime/DoubleText.hpp"

namespace vocalith {

using Clock = std::chrono::steady_clock;
using diarizer_models::secondsSince;

namespace {

constexpr std::size_t kSegmentationLead = 64;

}  // namespace

OfflineDiarizerManager::OfflineDiarizerManager(OfflineDiarizerConfig config)
    : logger("OfflineDiarizer"), config_(std::move(config)) {}

std::shared_ptr<const OfflineDiarizerModels> OfflineDiarizerManager::models() const {
    std::lock_guard lock(modelsMutex_);
    return models_;
}

DiarizationResult OfflineDiarizerManager::process(const std::filesystem::path& audioFile, const ProgressCallback& progress) {
    auto loaded = AudioSourceFactory().makeDiskBackedSource(audioFile, static_cast<int>(config_.segmentation.sampleRate));
    auto source = std::make_shared<DiskBackedAudioSampleSource>(loaded.source);
    struct Cleanup {
        const DiskBackedAudioSampleSource& s;
        ~Cleanup() { s.cleanup(); }
    } cleanup{*source};
    auto prepared = prepare(source, loaded.loadDuration, progress);
    return cluster(prepared);
}

DiarizationResult OfflineDiarizerManager::process(std::vector<float> audio, const ProgressCallback& progress) {
    return cluster(prepare(std::move(audio), progress));
}

DiarizationResult OfflineDiarizerManager::process(std::shared_ptr<const AudioSampleSource> audioSource,
                                                  double audioLoadingSeconds, const ProgressCallback& progress) {
    return cluster(prepare(std::move(audioSource), audioLoadingSeconds, progress));
}

PreparedDiarization OfflineDiarizerManager::prepare(std::vector<float> audio, const ProgressCallback& progress) {
    return prepare(std::make_shared<ArrayAudioSampleSource>(std::move(audio)), 0, progress);
}

// What the two preparation workers hand back.
struct OfflineDiarizerManager::WorkerResults {
    SegmentationOutput segmentation;
    std::vector<TimedEmbedding> embeddings;
    double segmentationSeconds = 0, embeddingSeconds = 0;
};

PreparedDiarization OfflineDiarizerManager::prepare(std::shared_ptr<const AudioSampleSource> source,
                                                    double audioLoadingSeconds, const ProgressCallback& progress) {
    config_.validate();
    if (!models()) prepareModels(std::nullopt, std::nullopt, false);
    const auto models = this->models();
    if (!models) throw OfflineDiarizationError::modelNotLoaded("offline-diarizer");
    const auto start = Clock::now();
    const std::int64_t step = config_.samplesPerStep();
    const std::int64_t expected =
        std::max<std::int64_t>(1, source->sampleCount() / step + (source->sampleCount() % step > 0 ? 1 : 0));
    WorkerResults worked = runPreparationWorkers(*source, *models, expected, progress);
    logger.debug("Segmentation completed in " + doubleText(worked.segmentationSeconds) + "s (async)");
    logger.debug("Embedding extraction produced " + std::to_string(worked.embeddings.size()) + " vectors in " +
                 doubleText(worked.embeddingSeconds) + "s (async)");
    PreparedDiarization prepared;
    prepared.audioSource = std::move(source);
    prepared.segmentation = std::move(worked.segmentation);
    prepared.timedEmbeddings = std::move(worked.embeddings);
    prepared.audioLoadingSeconds = audioLoadingSeconds;
    prepared.segmentationSeconds = worked.segmentationSeconds;
    prepared.embeddingExtractionSeconds = worked.embeddingSeconds;
    prepared.prepareWallSeconds = secondsSince(start);
    return prepared;
}

// Segmentation and embedding extraction side by side, joined by the window stream; the first
// failure of either stops both and is thrown here.
OfflineDiarizerManager::WorkerResults OfflineDiarizerManager::runPreparationWorkers(const AudioSampleSource& source,
                                                                                    const OfflineDiarizerModels& models,
                                                                                    std::int64_t expected,
                                                                                    const ProgressCallback& progress) const {
    // The segmentation waits when it is this far ahead.
    SegmentationChunkStream stream(kSegmentationLead);
    std::stop_source group;
    std::stop_callback forward(currentStopToken(), [&] { group.request_stop(); });
    std::mutex mutex;
    std::exception_ptr firstError;
    std::optional<SegmentationOutput> segmentation;
    std::optional<std::vector<TimedEmbedding>> embeddings;
    double segmentationSeconds = 0, embeddingSeconds = 0;
    auto fail = [&](std::exception_ptr error) {
        {
            std::lock_guard lock(mutex);
            if (!firstError) firstError = error;
        }
        group.request_stop();
        stream.finish(error);
    };

    {
        std::jthread segmentationWorker([&] {
            CancellationScope scope(group.get_token());
            try {
                const auto t0 = Clock::now();
                auto out = OfflineSegmentationProcessor().process(
                    source, *models.segmentationModel, config_, [&](const SegmentationChunk& chunk) {
                        if (progress) progress(chunk.chunkIndex + 1, expected);
                        return stream.push(chunk) ? SegmentationChunkContinuation::continue_
                                                  : SegmentationChunkContinuation::stop;
                    },
                    false);
                stream.finish();
                std::lock_guard lock(mutex);
                segmentation = std::move(out);
                segmentationSeconds = secondsSince(t0);
            } catch (...) {
                fail(std::current_exception());
            }
        });
        std::jthread embeddingWorker([&] {
            CancellationScope scope(group.get_token());
            try {
                PLDATransform plda(models.pldaRhoModel, models.pldaPsi);
                OfflineEmbeddingExtractor extractor(models.fbankModel, models.embeddingModel, plda, config_);
                const auto t0 = Clock::now();
                auto out = extractor.extractEmbeddings(source, stream);
                std::lock_guard lock(mutex);
                embeddings = std::move(out);
                embeddingSeconds = secondsSince(t0);
            } catch (...) {
                stream.abandon();
                fail(std::current_exception());
            }
        });
    }
    if (firstError) std::rethrow_exception(firstError);
    if (!segmentation || !embeddings)
        throw OfflineDiarizationError::processingFailed("Offline preparation workers ended without complete results");
    return {std::move(*segmentation), std::move(*embeddings), segmentationSeconds, embeddingSeconds};
}

DiarizationResult OfflineDiarizerManager::cluster(const PreparedDiarization& prepared) const {
    const auto models = this->models();
    if (!models) throw OfflineDiarizationError::modelNotLoaded("offline-diarizer");
    const auto start = Clock::now();
    PLDATransform plda(models->pldaRhoModel, models->pldaPsi);
    const auto& timed = prepared.timedEmbeddings;
    if (timed.empty()) throw OfflineDiarizationError::noSpeechDetected();
    const auto clusterStart = Clock::now();
    const auto clusters = OfflineClustering::cluster(timed, plda, config_, OfflineClustering::CountBounds::requested, logger);
    const auto& centroids = clusters.centroids;
    const auto& assignments = clusters.assignments;
    const std::int64_t K = static_cast<std::int64_t>(centroids.size());
    const auto chunkAssignments = OfflineClustering::buildChunkAssignments(prepared.segmentation, timed, assignments, K);
    const double clusteringSeconds = secondsSince(clusterStart);
    OfflineClustering::logAssignments(assignments, K, clusteringSeconds, logger);

    OfflineReconstruction::SpanEmbedder spanEmbedder;
    std::optional<OfflineEmbeddingExtractor> spanExtractor;
    if (config_.zeroVoteReembed.enabled && K > 0) {
        spanExtractor.emplace(models->fbankModel, models->embeddingModel, plda, config_);
        spanEmbedder = [&](double s, double e) -> std::optional<std::vector<float>> {
            try {
                return spanExtractor->embedSpan(*prepared.audioSource, s, e);
            } catch (const std::exception&) {
                return std::nullopt;
            }
        };
    }
    const OfflineReconstruction reconstruction(config_);
    auto segments = reconstruction.buildSegments(prepared.segmentation, chunkAssignments, centroids, spanEmbedder);
    auto database = reconstruction.buildSpeakerDatabase(segments);
    if (config_.export_.embeddingsPath) exportEmbeddings(timed, assignments, *config_.export_.embeddingsPath);
    std::optional<std::vector<ChunkEmbedding>> chunkEmbeddings;
    if (config_.exposeChunkEmbeddings)
        chunkEmbeddings = OfflineClustering::buildPublicChunkEmbeddings(timed, OfflineClustering::labelsForChunkEmbeddings(clusters), logger);
    const double total = secondsSince(start);
    double post = prepared.prepareWallSeconds + total - prepared.segmentationSeconds -
                  prepared.embeddingExtractionSeconds - clusteringSeconds;
    if (!(post >= 0)) post = 0;
    PipelineTimings timings(models->compilationDuration, prepared.audioLoadingSeconds, prepared.segmentationSeconds,
                            prepared.embeddingExtractionSeconds, clusteringSeconds, post);
    DiarizationResult result;
    result.segments = std::move(segments);
    result.speakerDatabase = std::move(database);
    result.chunkEmbeddings = std::move(chunkEmbeddings);
    result.timings = timings;
    return result;
}

}  // namespace vocalith
