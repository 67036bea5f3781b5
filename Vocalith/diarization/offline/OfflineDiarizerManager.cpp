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
#include "diarization/offline/AHCClustering.hpp"
#include "diarization/offline/HungarianAssignment.hpp"
#include "diarization/offline/OfflineDiarizationError.hpp"
#include "diarization/offline/OfflineEmbeddingExtractor.hpp"
#include "diarization/offline/OfflineReconstruction.hpp"
#include "diarization/offline/OfflineSegmentationProcessor.hpp"
#include "diarization/offline/SegmentationChunkStream.hpp"
#include "diarization/offline/VBxClustering.hpp"
#include "diarization/online/SpeakerCountConstraints.hpp"
#include "runtime/AudioSampleSource.hpp"
#include "runtime/AudioSourceFactory.hpp"
#include "runtime/DoubleText.hpp"

namespace vocalith {

using Clock = std::chrono::steady_clock;
using Rows = std::vector<std::vector<double>>;
using diarizer_models::secondsSince;

namespace {

constexpr std::size_t kSegmentationLead = 64;

std::vector<std::size_t> selectTrainingEmbeddings(const std::vector<TimedEmbedding>& timed) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < timed.size(); ++i)
        if (std::all_of(timed[i].embedding256.begin(), timed[i].embedding256.end(), [](float v) { return std::isfinite(v); }))
            out.push_back(i);
    if (out.empty())
        for (std::size_t i = 0; i < timed.size(); ++i) out.push_back(i);
    return out;
}

Rows computeCentroidsFromClusters(const Rows& embeddings, const std::vector<std::int64_t>& clusters) {
    if (embeddings.empty() || clusters.size() != embeddings.size()) return {};
    std::map<std::int64_t, std::pair<std::vector<double>, double>> sums;
    for (std::size_t i = 0; i < embeddings.size(); ++i) {
        auto& [sum, count] = sums[clusters[i]];
        if (sum.size() < embeddings[i].size()) sum.resize(embeddings[i].size(), 0.0);
        for (std::size_t d = 0; d < embeddings[i].size(); ++d) sum[d] += embeddings[i][d];
        count += 1;
    }
    Rows out;
    for (auto& [label, entry] : sums) {
        for (double& x : entry.first) x /= entry.second;
        out.push_back(std::move(entry.first));
    }
    return out;
}

Rows computeCentroids(const Rows& training, const VBxOutput& vbx, const std::vector<std::int64_t>& initial) {
    if (training.empty()) return {};
    if (vbx.wasAdjusted && !vbx.centroids.empty()) return vbx.centroids;
    const std::size_t D = training.front().size();
    if (!vbx.gamma.empty() && !vbx.pi.empty()) {
        Rows out;
        for (std::size_t s = 0; s < vbx.pi.size(); ++s) {
            if (!(vbx.pi[s] > 1e-7)) continue;
            std::vector<double> sum(D, 0.0);
            double weight = 0;
            for (std::size_t t = 0; t < std::min(training.size(), vbx.gamma.size()); ++t) {
                const double w = s < vbx.gamma[t].size() ? vbx.gamma[t][s] : 0.0;
                if (!(w > 0)) continue;
                for (std::size_t d = 0; d < D && d < training[t].size(); ++d) sum[d] += w * training[t][d];
                weight += w;
            }
            if (weight > 0)
                for (double& x : sum) x /= weight;
            else
                std::fill(sum.begin(), sum.end(), 0.0);
            out.push_back(std::move(sum));
        }
        if (!out.empty()) return out;
    }
    return computeCentroidsFromClusters(training, initial);
}

Rows computeFallbackCentroids(const Rows& rows) {
    if (rows.empty()) return {};
    return computeCentroidsFromClusters(rows, std::vector<std::int64_t>(rows.size(), 0));
}

std::vector<double> unit(const std::vector<double>& v) {
    double s = 0;
    for (double x : v) s += x * x;
    if (!(s > 0)) return v;
    const double scale = 1.0 / std::sqrt(s);
    std::vector<double> out(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) out[i] = v[i] * scale;
    return out;
}

Rows centroidScores(const Rows& features, const Rows& centroids) {
    Rows unitCentroids;
    for (const auto& c : centroids) unitCentroids.push_back(unit(c));
    Rows out(features.size(), std::vector<double>(centroids.size(), 0.0));
    for (std::size_t i = 0; i < features.size(); ++i) {
        if (features[i].empty()) continue;
        const auto row = unit(features[i]);
        for (std::size_t k = 0; k < unitCentroids.size(); ++k) {
            if (row.size() != unitCentroids[k].size()) continue;
            double dot = 0;
            for (std::size_t d = 0; d < row.size(); ++d) dot += row[d] * unitCentroids[k][d];
            out[i][k] = dot;
        }
    }
    return out;
}

std::vector<std::int64_t> assignEmbeddings(const Rows& features, const Rows& centroids) {
    if (features.empty()) return {};
    if (centroids.empty()) return std::vector<std::int64_t>(features.size(), 0);
    const auto scores = centroidScores(features, centroids);
    std::vector<std::int64_t> out(features.size(), 0);
    for (std::size_t i = 0; i < scores.size(); ++i) {
        double best = -std::numeric_limits<double>::infinity();
        for (std::size_t k = 0; k < scores[i].size(); ++k)
            if (scores[i][k] > best) best = scores[i][k], out[i] = static_cast<std::int64_t>(k);
    }
    return out;
}

std::vector<std::vector<std::int64_t>> buildChunkAssignments(const SegmentationOutput& seg,
                                                             const std::vector<TimedEmbedding>& timed,
                                                             const std::vector<std::int64_t>& assignments,
                                                             std::int64_t clusterCount) {
    std::vector<std::vector<std::int64_t>> table(
        static_cast<std::size_t>(std::max<std::int64_t>(seg.numChunks, 0)),
        std::vector<std::int64_t>(static_cast<std::size_t>(std::max<std::int64_t>(seg.numSpeakers, 0)), -2));
    for (std::size_t i = 0; i < std::min(timed.size(), assignments.size()); ++i) {
        const auto c = timed[i].chunkIndex, s = timed[i].speakerIndex, a = assignments[i];
        if (c >= 0 && c < seg.numChunks && s >= 0 && s < seg.numSpeakers && a >= 0 && a < clusterCount) table[c][s] = a;
    }
    return table;
}

// Leftover speakers of a window (no cluster of their own) carry the label of their best cluster,
// never a label made from the "no cluster" marker.
std::vector<ChunkEmbedding> buildPublicChunkEmbeddings(const std::vector<TimedEmbedding>& timed,
                                                       const std::vector<std::int64_t>& labels, const AppLogger& logger) {
    if (timed.size() != labels.size()) {
        logger.warning("buildPublicChunkEmbeddings: timedEmbeddings.count (" + std::to_string(timed.size()) + ") " +
                       "!= assignments.count (" + std::to_string(labels.size()) + "); chunkEmbeddings will be empty");
        return {};
    }
    std::vector<ChunkEmbedding> out;
    for (std::size_t i = 0; i < timed.size(); ++i) {
        const auto& t = timed[i];
        out.push_back(ChunkEmbedding{"S" + std::to_string(labels[i] + 1), t.chunkIndex, t.speakerIndex, t.startTime,
                                     t.endTime, t.embedding256, t.rho128});
    }
    return out;
}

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

// The clustering's outcome: every embedding widened, the centroids and each embedding's cluster.
struct OfflineDiarizerManager::Clusters {
    Rows features;
    Rows centroids;
    std::vector<std::int64_t> assignments;
};

// Agglomerative clustering of the finite embeddings, refined by VBx within the speaker-count
// bounds, then every embedding assigned to a centroid.
OfflineDiarizerManager::Clusters OfflineDiarizerManager::clusterEmbeddings(const std::vector<TimedEmbedding>& timed,
                                                                           const PLDATransform& plda) const {
    const std::size_t N = timed.size();
    const auto trainingIndices = selectTrainingEmbeddings(timed);
    const std::size_t L = trainingIndices.size();
    logger.debug("Clustering will use " + std::to_string(L) + "/" + std::to_string(N) + " embeddings (NaN filtered)");
    // The linkage reads the embeddings where they are; the widened copies it and the later stages
    // need are made once each, and the training rows are the features themselves when none was
    // filtered out, as in a healthy run, so a long recording's embeddings are not held four times.
    std::vector<std::int64_t> ahc{0};
    if (L > 1) {
        std::vector<std::span<const float>> views;
        views.reserve(L);
        for (auto i : trainingIndices) views.emplace_back(timed[i].embedding256);
        ahc = AHCClustering().clusterEmbeddings(views, config_.clustering.threshold);
    }
    Clusters out;
    Rows& features = out.features;
    features.resize(N);
    for (std::size_t i = 0; i < N; ++i) features[i].assign(timed[i].embedding256.begin(), timed[i].embedding256.end());
    Rows trainingRho, trainingSubset;
    trainingRho.reserve(L);
    for (auto i : trainingIndices) trainingRho.push_back(timed[i].rho128);
    if (L != N)
        for (auto i : trainingIndices) trainingSubset.push_back(features[i]);
    const Rows& training = L == N ? features : trainingSubset;
    std::optional<SpeakerCountConstraints> constraints;
    const auto& cc = config_.clustering;
    if (cc.numSpeakers || cc.minSpeakers || cc.maxSpeakers)
        constraints = SpeakerCountConstraints::resolve(static_cast<std::int64_t>(L), cc.numSpeakers, cc.minSpeakers, cc.maxSpeakers);
    const VBxClustering vbxClustering(config_, plda);
    const VBxOutput vbx = VBxClustering::applyConstraints(vbxClustering.refine(trainingRho, ahc), training, constraints);

    std::vector<std::int64_t> chunkIndices(N);
    for (std::size_t i = 0; i < N; ++i) chunkIndices[i] = timed[i].chunkIndex;
    out.centroids = computeCentroids(training, vbx, ahc);
    if (out.centroids.empty()) out.centroids = computeFallbackCentroids(features);
    const std::int64_t K = static_cast<std::int64_t>(out.centroids.size());
    if (cc.constrainedAssignment && !vbx.wasAdjusted && K > 1) {
        out.assignments = ConstrainedClusterAssignment::assign(centroidScores(features, out.centroids), chunkIndices);
    } else {
        out.assignments = assignEmbeddings(features, out.centroids);
    }
    return out;
}

void OfflineDiarizerManager::logAssignments(const std::vector<std::int64_t>& assignments, std::int64_t K,
                                            double clusteringSeconds) const {
    if (assignments.empty()) {
        logger.debug("Clustering completed in " + doubleText(clusteringSeconds) + "s with no assignments");
        return;
    }
    std::map<std::int64_t, std::int64_t> histogram;
    for (auto a : assignments) ++histogram[a];
    std::string text;
    for (const auto& [index, count] : histogram) text += (text.empty() ? "" : ", ") + std::to_string(index) + ": " + std::to_string(count);
    logger.debug("Clustering completed in " + doubleText(clusteringSeconds) + "s with " + std::to_string(K) +
                 " centroids (assignment histogram: [" + text + "])");
}

DiarizationResult OfflineDiarizerManager::cluster(const PreparedDiarization& prepared) const {
    const auto models = this->models();
    if (!models) throw OfflineDiarizationError::modelNotLoaded("offline-diarizer");
    const auto start = Clock::now();
    PLDATransform plda(models->pldaRhoModel, models->pldaPsi);
    const auto& timed = prepared.timedEmbeddings;
    if (timed.empty()) throw OfflineDiarizationError::noSpeechDetected();
    const auto clusterStart = Clock::now();
    const Clusters clusters = clusterEmbeddings(timed, plda);
    const auto& [features, centroids, assignments] = clusters;
    const std::int64_t K = static_cast<std::int64_t>(centroids.size());
    const auto chunkAssignments = buildChunkAssignments(prepared.segmentation, timed, assignments, K);
    const double clusteringSeconds = secondsSince(clusterStart);
    logAssignments(assignments, K, clusteringSeconds);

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
    if (config_.exposeChunkEmbeddings) {
        auto labels = assignments;
        if (std::any_of(labels.begin(), labels.end(), [&](auto a) { return a < 0 || a >= K; })) {
            const auto best = assignEmbeddings(features, centroids);
            for (std::size_t i = 0; i < labels.size(); ++i)
                if (labels[i] < 0 || labels[i] >= K) labels[i] = best[i];
        }
        chunkEmbeddings = buildPublicChunkEmbeddings(timed, labels, logger);
    }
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
