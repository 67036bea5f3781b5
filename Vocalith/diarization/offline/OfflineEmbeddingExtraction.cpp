// Streaming extraction: every local speaker of every window gets a masked embedding, FBANK runs in
// batches of windows and PLDA in batches of embeddings, while the segmentation still produces.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <limits>
#include <utility>

#include "asr/TaskCancellation.hpp"
#include "diarization/DiarizerError.hpp"
#include "diarization/offline/OfflineDiarizationError.hpp"
#include "diarization/offline/OfflineEmbeddingExtractor.hpp"
#include "diarization/offline/ProfilingLog.hpp"
#include "tavro/ProgramStart.hpp"
#include "diarization/offline/SegmentationChunkStream.hpp"
#include "diarization/offline/WeightInterpolation.hpp"
#include "runtime/ANEMemoryUtils.hpp"
#include "runtime/AudioSampleSource.hpp"

namespace vocalith {

using platform::coreml::MLMultiArrayDataType;
using platform::coreml::MLMultiArrayPtr;
using Clock = std::chrono::steady_clock;

namespace {

constexpr float activityThreshold = 0.001f;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

float sum(const std::vector<float>& v) {
    float s = 0;
    for (float x : v) s += x;
    return s;
}

float cosine(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.empty() || a.size() != b.size()) return 0;
    float dot = 0, na = 0, nb = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        dot += a[i] * b[i];
        na += a[i] * a[i];
        nb += b[i] * b[i];
    }
    const float denom = std::sqrt(na) * std::sqrt(nb);
    return denom > 0 ? dot / denom : 0;
}

std::int64_t roundedNonNegativeSample(double value) {
    const double r = std::round(value);
    if (std::isnan(r) || r <= 0) return 0;
    if (r >= 9.2e18) return static_cast<std::int64_t>(9.2e18);
    return static_cast<std::int64_t>(r);
}

}  // namespace

// The state of one extraction call.
struct OfflineEmbeddingRun {
    struct OfflineChunkBatchInfo {
        std::int64_t chunkIndex;
        double chunkOffsetSeconds;
        double frameDuration;
        FrameRows speakerWeights;
    };

    struct CachedSpeakerEmbedding {
        std::vector<float> mask;
        std::vector<float> embedding;
    };

    const OfflineEmbeddingExtractor& x;
    const AudioSampleSource& source;
    std::vector<TimedEmbedding> results;
    std::vector<MLMultiArrayPtr> fbankArrays;
    std::vector<OfflineChunkBatchInfo> fbankInfos;
    std::vector<std::vector<float>> pldaEmbeddings;
    std::vector<TimedEmbedding> pldaPending;
    std::map<std::int64_t, CachedSpeakerEmbedding> cache;
    std::vector<float> chunkBuffer;
    std::int64_t fbankWindows = 0, fbankBatches = 0, maskEvaluations = 0, validMasks = 0, fallbackMasks = 0,
                 emptyMasks = 0, skipped = 0, embeddingsThroughPlda = 0, pldaBatches = 0, produced = 0;
    double activeFramesSum = 0;
    Clock::duration fbankTime{}, maskTime{}, resampleTime{}, embeddingTime{}, pldaTime{};
    std::int64_t windowSamples;
    std::int64_t fbankBatchSize;
    std::int64_t pldaFlushSize;
    bool useCache;

    OfflineEmbeddingRun(const OfflineEmbeddingExtractor& extractor, const AudioSampleSource& src)
        : x(extractor),
          source(src),
          windowSamples(std::max<std::int64_t>(extractor.windowSamples(), 0)),
          fbankBatchSize(std::min<std::int64_t>(extractor.modelBatchLimit, 16)),
          pldaFlushSize(std::max<std::int64_t>(1, std::min(extractor.modelBatchLimit, extractor.config.embedding.batchSize))),
          useCache(extractor.config.embedding.skipStrategy.kind ==
                   OfflineDiarizerConfig::EmbeddingSkipStrategy::Kind::maskSimilarity) {
        chunkBuffer.assign(static_cast<std::size_t>(windowSamples), 0.0f);
    }

    std::int64_t requiredMinFrames(double frameDuration) const {
        if (!(frameDuration > 0)) return 1;
        const double frames = std::ceil(x.config.embedding.minSegmentDurationSeconds / frameDuration);
        if (!(frames < 9.2e18)) return std::numeric_limits<std::int64_t>::max();
        return std::max<std::int64_t>(1, static_cast<std::int64_t>(frames));
    }

    void addChunk(const SegmentationChunk& chunk) {
        if (chunk.speakerWeights.empty()) return;
        const double windowSeconds = x.config.segmentation.windowDurationSeconds;
        const double sampleRate = static_cast<double>(x.config.segmentation.sampleRate);
        const double offset = std::isfinite(chunk.chunkOffsetSeconds) ? chunk.chunkOffsetSeconds
                                                                       : static_cast<double>(chunk.chunkIndex) * windowSeconds;
        const double frameDuration = chunk.frameDuration > 0
                                         ? chunk.frameDuration
                                         : windowSeconds / static_cast<double>(chunk.speakerWeights.size());
        const std::int64_t totalSamples = source.sampleCount();
        const std::int64_t startSample = std::clamp<std::int64_t>(roundedNonNegativeSample(offset * sampleRate), 0, totalSamples);
        const std::int64_t endSample = std::min(totalSamples, startSample + windowSamples);
        if (endSample - startSample <= 0) return;
        std::fill(chunkBuffer.begin(), chunkBuffer.end(), 0.0f);
        source.copySamples(chunkBuffer.data(), startSample, windowSamples);
        MLMultiArrayPtr array;
        try {
            array = ANEMemoryUtils::createAlignedArray(x.fbankInputShape, MLMultiArrayDataType::float32, true);
        } catch (...) {
            throw DiarizerError(DiarizerError::Case::memoryAllocationFailed);
        }
        const std::int64_t copyCount = std::min({x.audioSampleCount, endSample - startSample, array->count()});
        const std::int64_t last = x.fbankInputShape.back();
        float* base = array->mutableData<float>();
        for (std::int64_t done = 0; done < copyCount;) {
            const std::int64_t take = std::min(last, copyCount - done);
            std::copy(chunkBuffer.begin() + done, chunkBuffer.begin() + done + take, base + array->storageOffset(done));
            done += take;
        }
        ++fbankWindows;
        fbankArrays.push_back(std::move(array));
        fbankInfos.push_back({chunk.chunkIndex, offset, frameDuration, chunk.speakerWeights});
        if (static_cast<std::int64_t>(fbankArrays.size()) >= fbankBatchSize) flushFbankBatch();
    }

    void flushFbankBatch() {
        if (fbankArrays.empty()) return;
        const auto t0 = Clock::now();
        auto features = x.runFbankBatch(fbankArrays);
        fbankTime += Clock::now() - t0;
        ++fbankBatches;
        if (features.size() != fbankInfos.size())
            throw OfflineDiarizationError::processingFailed("FBANK batch produced mismatched output count (" +
                                                            std::to_string(features.size()) + " vs " +
                                                            std::to_string(fbankInfos.size()) + ")");
        for (std::size_t i = 0; i < fbankInfos.size(); ++i) processChunk(fbankInfos[i], features[i]);
        if (useCache) cache.clear();
        fbankArrays.clear();
        fbankInfos.clear();
        // The batch's audio lay among the embeddings kept: its pages go back now.
        tavro::returnFreedPages();
    }

    void processChunk(const OfflineChunkBatchInfo& info, const MLMultiArrayPtr& features) {
        const std::int64_t F = static_cast<std::int64_t>(info.speakerWeights.size());
        const std::int64_t S = F > 0 ? static_cast<std::int64_t>(info.speakerWeights.front().size()) : 0;
        if (F == 0 || S == 0) return;
        const std::int64_t M = requiredMinFrames(info.frameDuration);
        const std::vector<bool> overlapped = overlappedFrames(info, F, S);
        const MLMultiArrayPtr transposed = speakerRows(info, F, S);
        const float* tr = transposed->mutableData<float>();
        const std::int64_t trStride = transposed->strides()[0];
        for (std::int64_t k = 0; k < S; ++k) {
            std::vector<float> mask;
            float maskSum = 0;
            if (!speakerMask(tr + k * trStride, F, M, overlapped, mask, maskSum)) continue;
            const auto t0 = Clock::now();
            std::vector<float> resampled;
            if (static_cast<std::int64_t>(mask.size()) == x.weightFrameCount) {
                resampled = mask;
            } else if (!mask.empty() && x.weightFrameCount >= 1) {
                resampled = WeightInterpolation::InterpolationCoefficients(static_cast<std::int64_t>(mask.size()),
                                                                           x.weightFrameCount)
                                .interpolate(mask);
            }
            resampleTime += Clock::now() - t0;
            if (sum(resampled) <= 0) {
                ++emptyMasks;
                continue;
            }
            std::vector<float> embedding = speakerEmbedding(k, mask, resampled, features);
            queueForPlda(info, k, std::move(mask), maskSum, std::move(embedding));
        }
    }

    // Frames where two or more speakers are active; none unless overlap is excluded.
    std::vector<bool> overlappedFrames(const OfflineChunkBatchInfo& info, std::int64_t F, std::int64_t S) const {
        std::vector<bool> overlapped(static_cast<std::size_t>(F), false);
        if (!x.config.embedding.excludeOverlap) return overlapped;
        for (std::int64_t f = 0; f < F; ++f) {
            int active = 0;
            for (std::int64_t k = 0; k < S && k < static_cast<std::int64_t>(info.speakerWeights[f].size()); ++k)
                if (info.speakerWeights[f][k] > activityThreshold) ++active;
            overlapped[f] = active >= 2;
        }
        return overlapped;
    }

    // The chunk's weights as [S, F]: a row of frames per local speaker, short rows padded with zero.
    MLMultiArrayPtr speakerRows(const OfflineChunkBatchInfo& info, std::int64_t F, std::int64_t S) {
        MLMultiArrayPtr rowMajor, transposed;
        try {
            rowMajor = x.memoryOptimizer->getPooledBuffer(
                "offline_embedding_row_major_" + std::to_string(F) + "_" + std::to_string(S), {F, S},
                MLMultiArrayDataType::float32);
            transposed = x.memoryOptimizer->getPooledBuffer(
                "offline_embedding_transposed_" + std::to_string(S) + "_" + std::to_string(F), {S, F},
                MLMultiArrayDataType::float32);
        } catch (...) {
            throw DiarizerError(DiarizerError::Case::memoryAllocationFailed);
        }
        float* rm = rowMajor->mutableData<float>();
        float* tr = transposed->mutableData<float>();
        const std::int64_t rmStride = rowMajor->strides()[0], trStride = transposed->strides()[0];
        for (std::int64_t f = 0; f < F; ++f)
            for (std::int64_t k = 0; k < S; ++k)
                rm[f * rmStride + k] = k < static_cast<std::int64_t>(info.speakerWeights[f].size()) ? info.speakerWeights[f][k] : 0.0f;
        for (std::int64_t k = 0; k < S; ++k)
            for (std::int64_t f = 0; f < F; ++f) tr[k * trStride + f] = rm[f * rmStride + k];
        return transposed;
    }

    // One speaker's frame weights to embed by: without the overlapped frames when enough remain,
    // else all of them; false (counted empty) when the speaker says too little.
    bool speakerMask(const float* row, std::int64_t F, std::int64_t M, const std::vector<bool>& overlapped,
                     std::vector<float>& mask, float& maskSum) {
        ++maskEvaluations;
        const auto t0 = Clock::now();
        std::vector<float> raw(row, row + F);
        const float rawSum = sum(raw);
        if (rawSum <= 0) {
            maskTime += Clock::now() - t0;
            ++emptyMasks;
            return false;
        }
        std::vector<float> clean = raw;
        if (x.config.embedding.excludeOverlap)
            for (std::int64_t f = 0; f < F; ++f)
                if (overlapped[f]) clean[f] = 0;
        const float cleanSum = sum(clean);
        if (cleanSum < 0.2f * static_cast<float>(F)) {
            maskTime += Clock::now() - t0;
            ++emptyMasks;
            return false;
        }
        if (cleanSum >= static_cast<float>(M)) {
            mask = std::move(clean);
            maskSum = cleanSum;
        } else {
            ++fallbackMasks;
            mask = std::move(raw);
            maskSum = rawSum;
        }
        maskTime += Clock::now() - t0;
        if (maskSum <= 0) {
            ++emptyMasks;
            return false;
        }
        return true;
    }

    // The speaker's embedding: the cached one when its mask is near enough the cached mask.
    std::vector<float> speakerEmbedding(std::int64_t k, const std::vector<float>& mask, const std::vector<float>& resampled,
                                        const MLMultiArrayPtr& features) {
        if (useCache) {
            auto it = cache.find(k);
            if (it != cache.end() && cosine(mask, it->second.mask) >= x.config.embedding.skipStrategy.threshold) {
                ++skipped;
                return it->second.embedding;
            }
        }
        const auto t0 = Clock::now();
        std::vector<float> embedding = x.runEmbeddingModel(features, x.prepareWeightsInput(resampled));
        embeddingTime += Clock::now() - t0;
        if (useCache) cache[k] = CachedSpeakerEmbedding{mask, embedding};
        return embedding;
    }

    // The embedding with the frames its mask spans, waiting for the next PLDA batch.
    void queueForPlda(const OfflineChunkBatchInfo& info, std::int64_t k, std::vector<float> mask, float maskSum,
                      std::vector<float> embedding) {
        const std::int64_t F = static_cast<std::int64_t>(mask.size());
        std::int64_t startFrame = 0, endFrame = -1;
        for (std::int64_t f = 0; f < F; ++f) {
            if (mask[f] > activityThreshold) {
                if (endFrame < 0) startFrame = f;
                endFrame = f;
            }
        }
        if (endFrame < 0) endFrame = startFrame;
        ++validMasks;
        activeFramesSum += static_cast<double>(maskSum);
        TimedEmbedding pending;
        pending.chunkIndex = info.chunkIndex;
        pending.speakerIndex = k;
        pending.startFrame = startFrame;
        pending.endFrame = endFrame;
        pending.startTime = info.chunkOffsetSeconds + info.frameDuration * static_cast<double>(startFrame);
        pending.endTime = info.chunkOffsetSeconds + info.frameDuration * static_cast<double>(endFrame + 1);
        pending.frameWeights = std::move(mask);
        pending.embedding256 = embedding;
        pldaEmbeddings.push_back(std::move(embedding));
        pldaPending.push_back(std::move(pending));
        if (static_cast<std::int64_t>(pldaEmbeddings.size()) >= pldaFlushSize) flushPending();
    }

    void flushPending() {
        if (pldaEmbeddings.empty()) return;
        const auto t0 = Clock::now();
        auto rows = x.pldaTransform.transform(pldaEmbeddings);
        pldaTime += Clock::now() - t0;
        embeddingsThroughPlda += static_cast<std::int64_t>(rows.size());
        ++pldaBatches;
        if (rows.size() != pldaPending.size())
            throw OfflineDiarizationError::processingFailed("PldaRho batch size mismatch (expected " +
                                                            std::to_string(pldaPending.size()) + ", got " +
                                                            std::to_string(rows.size()) + ")");
        for (std::size_t i = 0; i < rows.size(); ++i) {
            pldaPending[i].rho128 = std::move(rows[i]);
            results.push_back(std::move(pldaPending[i]));
        }
        produced += static_cast<std::int64_t>(rows.size());
        pldaEmbeddings.clear();
        pldaPending.clear();
    }

    void summary() const {
        if (validMasks == 0) {
            x.logger.debug("Embedding extractor produced no valid speaker masks");
        } else {
            x.logger.debug("Embedding masks generated: " + std::to_string(produced) + " (meanActiveFrames=" +
                           formatNumber("%.1f", activeFramesSum / static_cast<double>(validMasks)) +
                           ", fallbackMasks=" + std::to_string(fallbackMasks) + ", emptyMasks=" +
                           std::to_string(emptyMasks) + ")");
        }
        if (fbankWindows == 0 && maskEvaluations == 0 && embeddingsThroughPlda == 0) return;
        auto per = [](Clock::duration d, std::int64_t n) { return n > 0 ? ms(d) / static_cast<double>(n) : 0.0; };
        std::string line = "Embedding timings: fbankTotal=" + formatNumber("%.1f", ms(fbankTime)) + "ms (perWindow=" +
                           formatNumber("%.2f", per(fbankTime, fbankWindows)) + "ms), maskPrepTotal=" +
                           formatNumber("%.1f", ms(maskTime)) + "ms (perEval=" +
                           formatNumber("%.2f", per(maskTime, maskEvaluations)) + "ms), resampleTotal=" +
                           formatNumber("%.1f", ms(resampleTime)) + "ms (perValid=" +
                           formatNumber("%.2f", per(resampleTime, validMasks)) + "ms), embeddingTotal=" +
                           formatNumber("%.1f", ms(embeddingTime)) + "ms (perValid=" +
                           formatNumber("%.2f", per(embeddingTime, validMasks)) + "ms), pldaTotal=" +
                           formatNumber("%.1f", ms(pldaTime)) + "ms (perValid=" +
                           formatNumber("%.2f", per(pldaTime, validMasks)) + "ms), batches(fbank=" +
                           std::to_string(fbankBatches) + ", plda=" + std::to_string(pldaBatches) + ")";
        if (skipped > 0) line += ", skipped=" + std::to_string(skipped) + "/" + std::to_string(validMasks);
        x.logger.debug(line);
        static const AppLogger profilingLogger("OfflineEmbedding");
        emitProfileLog(line, profilingLogger);
    }
};

OfflineEmbeddingExtractor::Session::Session(const OfflineEmbeddingExtractor& extractor, const AudioSampleSource& audioSource)
    : run_(std::make_unique<OfflineEmbeddingRun>(extractor, audioSource)) {
    try {
        extractor.performEmbeddingWarmup();
    } catch (const std::exception& e) {
        extractor.logger.debug(std::string("Embedding warmup skipped due to error: ") + e.what());
    }
}

OfflineEmbeddingExtractor::Session::~Session() = default;

void OfflineEmbeddingExtractor::Session::add(const SegmentationChunk& chunk) { run_->addChunk(chunk); }

std::vector<TimedEmbedding> OfflineEmbeddingExtractor::Session::take() {
    run_->flushFbankBatch();
    run_->flushPending();
    return std::exchange(run_->results, {});
}

void OfflineEmbeddingExtractor::Session::finish() { run_->summary(); }

std::vector<TimedEmbedding> OfflineEmbeddingExtractor::extractEmbeddings(const AudioSampleSource& audioSource,
                                                                         SegmentationChunkStream& stream) const {
    Session session(*this, audioSource);
    while (auto chunk = stream.next()) {
        checkCancellation();
        session.add(*chunk);
    }
    auto results = session.take();
    session.finish();
    return results;
}

std::vector<TimedEmbedding> OfflineEmbeddingExtractor::extractEmbeddings(const std::vector<float>& audio,
                                                                         const SegmentationOutput& segmentation) const {
    ArrayAudioSampleSource source(audio);
    SegmentationChunkStream stream;
    SegmentationChunkStream::fill(stream, segmentation, config.segmentation.windowDurationSeconds);
    return extractEmbeddings(source, stream);
}

}  // namespace vocalith
