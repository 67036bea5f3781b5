#include "diarization/offline/OfflineDiarizerConfig.hpp"

#include <cmath>
#include <limits>

#include "diarization/offline/OfflineDiarizationError.hpp"
#include "runtime/DoubleText.hpp"

namespace vocalith {
namespace {

// Truncation toward zero that saturates instead of overflowing (NaN gives 0).
std::int64_t truncated(double value) {
    if (std::isnan(value)) return 0;
    if (value >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
    if (value <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

}  // namespace

OfflineDiarizerConfig OfflineDiarizerConfig::flat(
    double clusteringThreshold, double Fa, double Fb, double windowDuration, std::int64_t sampleRate,
    double segmentationStepRatio, std::int64_t embeddingBatchSize, bool embeddingExcludeOverlap,
    EmbeddingSkipStrategy embeddingSkipStrategy, double minSegmentDuration, double minGapDuration,
    bool exclusiveSegments, float speechOnsetThreshold, float speechOffsetThreshold, double segmentationMinDurationOn,
    double segmentationMinDurationOff, std::int64_t maxVBxIterations, double convergenceTolerance,
    std::optional<std::string> embeddingExportPath) {
    OfflineDiarizerConfig c;
    c.clustering.threshold = clusteringThreshold;
    c.clustering.warmStartFa = Fa;
    c.clustering.warmStartFb = Fb;
    c.segmentation.windowDurationSeconds = windowDuration;
    c.segmentation.sampleRate = sampleRate;
    c.segmentation.stepRatio = segmentationStepRatio;
    c.embedding.batchSize = embeddingBatchSize;
    c.embedding.excludeOverlap = embeddingExcludeOverlap;
    c.embedding.skipStrategy = embeddingSkipStrategy;
    c.embedding.minSegmentDurationSeconds = minSegmentDuration;
    c.postProcessing.minGapDurationSeconds = minGapDuration;
    c.postProcessing.exclusiveSegments = exclusiveSegments;
    c.segmentation.speechOnsetThreshold = speechOnsetThreshold;
    c.segmentation.speechOffsetThreshold = speechOffsetThreshold;
    c.segmentation.minDurationOn = segmentationMinDurationOn;
    c.segmentation.minDurationOff = segmentationMinDurationOff;
    c.vbx.maxIterations = maxVBxIterations;
    c.vbx.convergenceTolerance = convergenceTolerance;
    c.export_.embeddingsPath = std::move(embeddingExportPath);
    return c;
}

void OfflineDiarizerConfig::validate() const {
    using E = OfflineDiarizationError;
    const double t = clustering.threshold;
    if (!(t > 0 && t <= 2)) throw E::invalidConfiguration("clustering.threshold must be within (0, 2], got " + doubleText(t));
    if (!(clustering.warmStartFa > 0 && clustering.warmStartFb > 0))
        throw E::invalidConfiguration("clustering warm-start Fa/Fb must be positive (Fa=" + doubleText(clustering.warmStartFa) +
                                      ", Fb=" + doubleText(clustering.warmStartFb) + ")");
    if (!(segmentation.windowDurationSeconds > 0))
        throw E::invalidConfiguration("segmentation.windowDurationSeconds must be positive, got " +
                                      doubleText(segmentation.windowDurationSeconds));
    if (!(segmentation.sampleRate >= 1)) throw E::invalidConfiguration("sampleRate must be positive");
    if (!(segmentation.stepRatio > 0 && segmentation.stepRatio <= 1))
        throw E::invalidConfiguration("segmentation.stepRatio must be within (0, 1], got " + doubleText(segmentation.stepRatio));
    if (!(embedding.batchSize >= 1)) throw E::invalidBatchSize("embeddingBatchSize must be > 0");
    if (!(embedding.batchSize <= 32)) throw E::invalidBatchSize("embeddingBatchSize must be <= 32 to fit PLDA batch limits");
    if (!(vbx.maxIterations >= 1))
        throw E::invalidConfiguration("maxVBxIterations must be > 0, got " + std::to_string(vbx.maxIterations));
    if (!(vbx.convergenceTolerance > 0)) throw E::invalidConfiguration("convergenceTolerance must be positive");
    if (!(embedding.minSegmentDurationSeconds >= 0))
        throw E::invalidConfiguration("embedding.minSegmentDuration must be >= 0");
    if (!(postProcessing.minGapDurationSeconds >= 0)) throw E::invalidConfiguration("minGapDuration must be >= 0");
    if (!(zeroVoteReembed.minDurationSeconds >= 0))
        throw E::invalidConfiguration("zeroVoteReembed.minDurationSeconds must be >= 0, got " +
                                      doubleText(zeroVoteReembed.minDurationSeconds));
    if (!(segmentation.minDurationOn >= 0)) throw E::invalidConfiguration("segmentation.minDurationOn must be >= 0");
    if (!(segmentation.minDurationOff >= 0)) throw E::invalidConfiguration("segmentation.minDurationOff must be >= 0");
    const float on = segmentation.speechOnsetThreshold;
    if (!(on >= 0 && on <= 1))
        throw E::invalidConfiguration("speechOnsetThreshold must be within [0, 1], got " + floatText(on));
    const float off = segmentation.speechOffsetThreshold;
    if (!(off >= 0 && off <= on))
        throw E::invalidConfiguration("speechOffsetThreshold must be within [0, speechOnsetThreshold], got " + floatText(off));
    if (!(clustering.windowChunks >= 1))
        throw E::invalidConfiguration("clustering.windowChunks must be >= 1, got " + std::to_string(clustering.windowChunks));
}

std::int64_t OfflineDiarizerConfig::samplesPerWindow() const {
    return truncated(segmentation.windowDurationSeconds * static_cast<double>(segmentation.sampleRate));
}

std::int64_t OfflineDiarizerConfig::samplesPerStep() const {
    return std::max<std::int64_t>(1, truncated(segmentation.stepRatio * static_cast<double>(samplesPerWindow())));
}

OfflineDiarizerConfig OfflineDiarizerConfig::withSpeakers(std::optional<std::int64_t> min,
                                                          std::optional<std::int64_t> max) const {
    OfflineDiarizerConfig c = *this;
    c.clustering.minSpeakers = min;
    c.clustering.maxSpeakers = max;
    c.clustering.numSpeakers.reset();
    return c;
}

OfflineDiarizerConfig OfflineDiarizerConfig::withSpeakers(std::int64_t exactly) const {
    OfflineDiarizerConfig c = *this;
    c.clustering.numSpeakers = exactly;
    c.clustering.minSpeakers.reset();
    c.clustering.maxSpeakers.reset();
    return c;
}

}  // namespace vocalith
