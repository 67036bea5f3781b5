// Recordings of more segmentation windows than one piece holds: clustered a piece at a time, so
// that an hour costs the same at the end of a long recording as at its start.
#include <chrono>

#include "asr/TaskCancellation.hpp"
#include "diarization/ModelLoading.hpp"
#include "diarization/offline/OfflineDiarizationError.hpp"
#include "diarization/offline/OfflineDiarizerManager.hpp"
#include "diarization/offline/OfflineEmbeddingExtractor.hpp"
#include "diarization/offline/OfflineWindowedDiarization.hpp"
#include "diarization/offline/PLDATransform.hpp"
#include "diarization/offline/SegmentationChunkStream.hpp"
#include "runtime/AudioSampleSource.hpp"
#include "runtime/DoubleText.hpp"

namespace vocalith {

using diarizer_models::secondsSince;

namespace {

// Per timed embedding of a prepared recording, the piece its window lies in.
std::size_t pieceOf(const std::vector<OfflineWindowedDiarization::Piece>& pieces, std::int64_t chunk) {
    std::size_t p = 0;
    while (p + 1 < pieces.size() && chunk >= pieces[p].endChunk) ++p;
    return p;
}

}  // namespace

// The embedding worker clusters each piece as soon as its windows are embedded and hands them to
// the recording's timeline: what it holds is one piece's windows and embeddings, the speakers and
// the runs. The segmentation keeps none of its rows.
DiarizationResult OfflineDiarizerManager::processInPieces(std::shared_ptr<const AudioSampleSource> source,
                                                          double audioLoadingSeconds, const ProgressCallback& progress,
                                                          const OfflineDiarizerModels& models) const {
    const auto start = std::chrono::steady_clock::now();
    const std::int64_t expected = expectedChunks(*source);
    const auto pieces = OfflineWindowedDiarization::plan(expected, config_.clustering.windowChunks);
    const PLDATransform plda(models.pldaRhoModel, models.pldaPsi);
    std::optional<OfflineWindowedDiarization::Outcome> outcome;
    double clusteringSeconds = 0;
    std::int64_t embeddingCount = 0;
    const auto worked = runPreparationWorkers(
        *source, models, expected, progress, SegmentationRows::none, [&](SegmentationChunkStream& stream) {
            OfflineEmbeddingExtractor extractor(models.fbankModel, models.embeddingModel, plda, config_);
            const auto t0 = std::chrono::steady_clock::now();
            OfflineEmbeddingExtractor::Session session(extractor, *source);
            std::optional<OfflineWindowedDiarization> windowed;
            std::size_t piece = 0;
            std::int64_t firstChunk = 0;
            std::vector<double> offsets;
            std::vector<FrameRows> weights;
            const auto flush = [&] {
                auto embeddings = session.take();
                embeddingCount += static_cast<std::int64_t>(embeddings.size());
                if (windowed && !offsets.empty()) windowed->addPiece(firstChunk, offsets, weights, std::move(embeddings));
                offsets.clear();
                weights.clear();
            };
            while (auto chunk = stream.next()) {
                checkCancellation();
                while (piece + 1 < pieces.size() && chunk->chunkIndex >= pieces[piece].endChunk) {
                    flush();
                    ++piece;
                }
                session.add(*chunk);
                if (!windowed && !chunk->speakerWeights.empty())
                    windowed.emplace(config_, plda, spanEmbedder(models, plda, source), chunk->frameDuration,
                                     static_cast<std::int64_t>(chunk->speakerWeights.width()), std::nullopt, logger);
                if (offsets.empty()) firstChunk = chunk->chunkIndex;
                offsets.push_back(chunk->chunkOffsetSeconds);
                weights.push_back(std::move(chunk->speakerWeights));
            }
            flush();
            session.finish();
            if (!windowed) throw OfflineDiarizationError::noSpeechDetected();
            outcome = windowed->finish();
            clusteringSeconds = windowed->clusteringSeconds();
            return secondsSince(t0) - clusteringSeconds;
        });
    logger.debug("Segmentation completed in " + doubleText(worked.segmentationSeconds) + "s (async)");
    logger.debug("Embedding extraction produced " + std::to_string(embeddingCount) + " vectors in " +
                 doubleText(worked.embeddingSeconds) + "s (async)");
    return result(std::move(outcome->segments), std::move(outcome->speakerDatabase), outcome->embeddings,
                  outcome->assignments, outcome->labels, [&] {
                      double post = secondsSince(start) - worked.segmentationSeconds - worked.embeddingSeconds - clusteringSeconds;
                      if (!(post >= 0)) post = 0;
                      return PipelineTimings(models.compilationDuration, audioLoadingSeconds, worked.segmentationSeconds,
                                             worked.embeddingSeconds, clusteringSeconds, post);
                  });
}

// A prepared recording of many windows, clustered piece by piece over what it holds.
DiarizationResult OfflineDiarizerManager::clusterInPieces(const PreparedDiarization& prepared,
                                                          const OfflineDiarizerModels& models) const {
    const auto start = std::chrono::steady_clock::now();
    const auto& seg = prepared.segmentation;
    const auto pieces = OfflineWindowedDiarization::plan(seg.numChunks, config_.clustering.windowChunks);
    std::vector<std::vector<TimedEmbedding>> embeddings(pieces.size());
    for (const auto& t : prepared.timedEmbeddings) embeddings[pieceOf(pieces, t.chunkIndex)].push_back(t);
    const double fd = seg.frameDuration;
    double total = 0;
    std::vector<double> offsets(static_cast<std::size_t>(seg.numChunks));
    for (std::int64_t j = 0; j < seg.numChunks; ++j) {
        offsets[j] = j < static_cast<std::int64_t>(seg.chunkOffsets.size())
                         ? seg.chunkOffsets[j]
                         : config_.segmentation.windowDurationSeconds * static_cast<double>(j);
        total = std::max(total, offsets[j] + fd * static_cast<double>(seg.numFrames));
    }
    const PLDATransform plda(models.pldaRhoModel, models.pldaPsi);
    OfflineWindowedDiarization windowed(config_, plda, spanEmbedder(models, plda, prepared.audioSource), fd, seg.numSpeakers,
                                        std::max<std::int64_t>(1, static_cast<std::int64_t>(std::ceil(total / fd))), logger);
    const std::span<const FrameRows> rows(seg.speakerWeights);
    for (std::size_t p = 0; p < pieces.size(); ++p) {
        const auto first = static_cast<std::size_t>(pieces[p].firstChunk);
        const std::size_t count = static_cast<std::size_t>(pieces[p].endChunk - pieces[p].firstChunk);
        const std::size_t held = first < rows.size() ? std::min(count, rows.size() - first) : 0;
        windowed.addPiece(pieces[p].firstChunk, std::span<const double>(offsets).subspan(first, count),
                          held ? rows.subspan(first, held) : std::span<const FrameRows>{}, std::move(embeddings[p]));
    }
    auto outcome = windowed.finish();
    return result(std::move(outcome.segments), std::move(outcome.speakerDatabase), outcome.embeddings, outcome.assignments,
                  outcome.labels, [&] {
                      const double clustering = windowed.clusteringSeconds();
                      double post = prepared.prepareWallSeconds + secondsSince(start) - prepared.segmentationSeconds -
                                    prepared.embeddingExtractionSeconds - clustering;
                      if (!(post >= 0)) post = 0;
                      return PipelineTimings(models.compilationDuration, prepared.audioLoadingSeconds, prepared.segmentationSeconds,
                                             prepared.embeddingExtractionSeconds, clustering, post);
                  });
}

}  // namespace vocalith
