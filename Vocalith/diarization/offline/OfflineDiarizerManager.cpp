#include "diarization/offline/OfflineDiarizerManager.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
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

DiarizationResult OfflineDiarizerManager::process(const std::filesystem::path& audioFile,
                                                  const ProgressCallback& progress) {
    const auto loaded = AudioSourceFactory().makeSource(audioFile, static_cast<int>(config_.segmentation.sampleRate));
    return diarize(loaded.source, loaded.loadDuration, progress);
}

DiarizationResult OfflineDiarizerManager::process(std::vector<float> audio, const ProgressCallback& progress) {
    return diarize(std::make_shared<ArrayAudioSampleSource>(std::move(audio)), 0, progress);
}

DiarizationResult OfflineDiarizerManager::process(std::shared_ptr<const AudioSampleSource> audioSource,
                                                  double audioLoadingSeconds, const ProgressCallback& progress) {
    return diarize(std::move(audioSource), audioLoadingSeconds, progress);
}

PreparedDiarization OfflineDiarizerManager::prepare(std::vector<float> audio, const ProgressCallback& progress) {
    return prepare(std::make_shared<ArrayAudioSampleSource>(std::move(audio)), 0, progress);
}

// What the two preparation workers hand back beside what the embedding side kept itself.
struct OfflineDiarizerManager::WorkerResults {
    SegmentationOutput segmentation;
    double segmentationSeconds = 0, embeddingSeconds = 0;
};

std::shared_ptr<const OfflineDiarizerModels> OfflineDiarizerManager::validatedModels() {
    config_.validate();
    if (!models()) prepareModels(std::nullopt, std::nullopt, false);
    auto models = this->models();
    if (!models) throw OfflineDiarizationError::modelNotLoaded("offline-diarizer");
    return models;
}

std::int64_t OfflineDiarizerManager::expectedChunks(const AudioSampleSource& source) const {
    const std::int64_t step = config_.samplesPerStep();
    return std::max<std::int64_t>(1, source.sampleCount() / step + (source.sampleCount() % step > 0 ? 1 : 0));
}

// A recording that one piece holds is prepared whole and clustered; a longer one is clustered a
// piece at a time while it is read.
DiarizationResult OfflineDiarizerManager::diarize(std::shared_ptr<const AudioSampleSource> source,
                                                  double audioLoadingSeconds, const ProgressCallback& progress) {
    const auto models = validatedModels();
    if (expectedChunks(*source) <= config_.clustering.windowChunks)
        return cluster(prepare(std::move(source), audioLoadingSeconds, progress));
    return processInPieces(std::move(source), audioLoadingSeconds, progress, *models);
}

PreparedDiarization OfflineDiarizerManager::prepare(std::shared_ptr<const AudioSampleSource> source,
                                                    double audioLoadingSeconds, const ProgressCallback& progress) {
    const auto models = validatedModels();
    const auto start = Clock::now();
    std::vector<TimedEmbedding> embeddings;
    WorkerResults worked = runPreparationWorkers(
        *source, *models, expectedChunks(*source), progress, SegmentationRows::speakerWeights,
        [&](SegmentationChunkStream& stream) {
            PLDATransform plda(models->pldaRhoModel, models->pldaPsi);
            OfflineEmbeddingExtractor extractor(models->fbankModel, models->embeddingModel, plda, config_);
            const auto t0 = Clock::now();
            embeddings = extractor.extractEmbeddings(*source, stream);
            return secondsSince(t0);
        });
    logger.debug("Segmentation completed in " + doubleText(worked.segmentationSeconds) + "s (async)");
    logger.debug("Embedding extraction produced " + std::to_string(embeddings.size()) + " vectors in " +
                 doubleText(worked.embeddingSeconds) + "s (async)");
    PreparedDiarization prepared;
    prepared.audioSource = std::move(source);
    prepared.segmentation = std::move(worked.segmentation);
    prepared.timedEmbeddings = std::move(embeddings);
    prepared.audioLoadingSeconds = audioLoadingSeconds;
    prepared.segmentationSeconds = worked.segmentationSeconds;
    prepared.embeddingExtractionSeconds = worked.embeddingSeconds;
    prepared.prepareWallSeconds = secondsSince(start);
    return prepared;
}

// Segmentation and the embedding side (`embed`, which consumes the window stream and returns its
// own seconds) side by side, joined by the window stream; the first failure of either stops both
// and is thrown here.
OfflineDiarizerManager::WorkerResults OfflineDiarizerManager::runPreparationWorkers(
    const AudioSampleSource& source, const OfflineDiarizerModels& models, std::int64_t expected,
    const ProgressCallback& progress, SegmentationRows rows,
    const std::function<double(SegmentationChunkStream&)>& embed) const {
    // The segmentation waits when it is this far ahead.
    SegmentationChunkStream stream(kSegmentationLead);
    std::stop_source group;
    std::stop_callback forward(currentStopToken(), [&] { group.request_stop(); });
    std::mutex mutex;
    std::exception_ptr firstError;
    std::optional<SegmentationOutput> segmentation;
    std::optional<double> embeddingSeconds;
    double segmentationSeconds = 0;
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
                    source, *models.segmentationModel, config_,
                    [&](const SegmentationChunk& chunk) {
                        if (progress) progress(chunk.chunkIndex + 1, expected);
                        return stream.push(chunk) ? SegmentationChunkContinuation::continue_
                                                  : SegmentationChunkContinuation::stop;
                    },
                    rows);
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
                const double seconds = embed(stream);
                std::lock_guard lock(mutex);
                embeddingSeconds = seconds;
            } catch (...) {
                stream.abandon();
                fail(std::current_exception());
            }
        });
    }
    if (firstError) std::rethrow_exception(firstError);
    if (!segmentation || !embeddingSeconds)
        throw OfflineDiarizationError::processingFailed("Offline preparation workers ended without complete results");
    return {std::move(*segmentation), segmentationSeconds, *embeddingSeconds};
}

// Zero-vote re-embedding reads spans of the recording again, when it is on.
OfflineReconstruction::SpanEmbedder OfflineDiarizerManager::spanEmbedder(
    const OfflineDiarizerModels& models, const PLDATransform& plda,
    std::shared_ptr<const AudioSampleSource> source) const {
    if (!config_.zeroVoteReembed.enabled) return {};
    auto extractor =
        std::make_shared<OfflineEmbeddingExtractor>(models.fbankModel, models.embeddingModel, plda, config_);
    return [extractor, source = std::move(source)](double s, double e) -> std::optional<std::vector<float>> {
        try {
            return extractor->embedSpan(*source, s, e);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    };
}

// The result of a run: its segments and speakers, with the embeddings exported and exposed as
// the configuration asks.
DiarizationResult OfflineDiarizerManager::result(std::vector<TimedSpeakerSegment> segments,
                                                 std::map<std::string, std::vector<float>> database,
                                                 const std::vector<TimedEmbedding>& embeddings,
                                                 const std::vector<std::int64_t>& assignments,
                                                 const std::vector<std::int64_t>& labels,
                                                 const std::function<PipelineTimings()>& timings) const {
    if (config_.export_.embeddingsPath) exportEmbeddings(embeddings, assignments, *config_.export_.embeddingsPath);
    DiarizationResult out;
    if (config_.exposeChunkEmbeddings)
        out.chunkEmbeddings = OfflineClustering::buildPublicChunkEmbeddings(embeddings, labels, logger);
    OfflineClustering::compactSpeakerIds(segments, database, out.chunkEmbeddings ? &*out.chunkEmbeddings : nullptr);
    out.segments = std::move(segments);
    out.speakerDatabase = std::move(database);
    out.timings = timings();
    return out;
}

DiarizationResult OfflineDiarizerManager::cluster(const PreparedDiarization& prepared) const {
    const auto models = this->models();
    if (!models) throw OfflineDiarizationError::modelNotLoaded("offline-diarizer");
    if (prepared.segmentation.numChunks > config_.clustering.windowChunks && prepared.segmentation.numFrames >= 1 &&
        prepared.segmentation.frameDuration > 0)
        return clusterInPieces(prepared, *models);
    const auto start = Clock::now();
    PLDATransform plda(models->pldaRhoModel, models->pldaPsi);
    const auto& timed = prepared.timedEmbeddings;
    if (timed.empty()) throw OfflineDiarizationError::noSpeechDetected();
    const auto clusterStart = Clock::now();
    const auto clusters = OfflineClustering::cluster(timed, plda, config_, logger);
    const auto& centroids = clusters.centroids;
    const auto& assignments = clusters.assignments;
    const std::int64_t K = static_cast<std::int64_t>(centroids.size());
    const auto chunkAssignments =
        OfflineClustering::buildChunkAssignments(prepared.segmentation, timed, assignments, K);
    const double clusteringSeconds = secondsSince(clusterStart);
    OfflineClustering::logAssignments(assignments, K, clusteringSeconds, logger);

    const OfflineReconstruction reconstruction(config_);
    auto segments = reconstruction.buildSegments(prepared.segmentation, chunkAssignments, centroids,
                                                 K > 0 ? spanEmbedder(*models, plda, prepared.audioSource) : nullptr);
    auto database = reconstruction.buildSpeakerDatabase(segments);
    const auto labels = config_.exposeChunkEmbeddings ? OfflineClustering::labelsForChunkEmbeddings(clusters)
                                                      : std::vector<std::int64_t>{};
    return result(std::move(segments), std::move(database), timed, assignments, labels, [&] {
        const double total = secondsSince(start);
        double post = prepared.prepareWallSeconds + total - prepared.segmentationSeconds -
                      prepared.embeddingExtractionSeconds - clusteringSeconds;
        if (!(post >= 0)) post = 0;
        return PipelineTimings(models->compilationDuration, prepared.audioLoadingSeconds, prepared.segmentationSeconds,
                               prepared.embeddingExtractionSeconds, clusteringSeconds, post);
    });
}

}  // namespace vocalith
