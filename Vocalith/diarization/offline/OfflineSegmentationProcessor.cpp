#include "diarization/offline/OfflineSegmentationProcessor.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <span>
#include <utility>

#include "asr/TaskCancellation.hpp"
#include "coreml/MLModel.hpp"
#include "coreml/ModelOutput.hpp"
#include "diarization/DiarizationSignposts.hpp"
#include "diarization/offline/OfflineDiarizationError.hpp"
#include "diarization/offline/ProfilingLog.hpp"
#include "runtime/AudioSampleSource.hpp"
#include "runtime/VDSPOperations.hpp"
#include "runtime/ZeroCopyDiarizerFeatureProvider.hpp"

namespace vocalith {

using platform::coreml::MLFeatureValue;
using platform::coreml::MLModel;
using platform::coreml::MLMultiArrayDataType;
using platform::coreml::MLMultiArrayPtr;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::int64_t maxBatch = 16;
constexpr std::array<float, 9> probabilityThresholds{0.5f, 0.7f, 0.8f, 0.9f, 0.95f, 0.98f, 0.99f, 0.995f, 0.999f};

std::string quotedList(const std::set<std::string>& names) {
    std::string out = "[";
    bool first = true;
    for (const auto& n : names) {
        if (!first) out += ", ";
        out += "\"" + n + "\"";
        first = false;
    }
    return out + "]";
}

template <typename T>
std::string bracketList(const std::vector<T>& values) {
    std::string out = "[";
    for (std::size_t i = 0; i < values.size(); ++i) out += (i ? ", " : "") + std::to_string(values[i]);
    return out + "]";
}

double milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The model's scores: "segments", else "log_probs", else the first multi-array output.
std::pair<MLMultiArrayPtr, std::string> selectOutput(const platform::coreml::MLFeatureProvider& output) {
    for (const char* name : {"segments", "log_probs"})
        if (auto a = output.multiArrayValue(name)) return {a, name};
    for (const auto& name : output.featureNames())
        if (auto a = output.multiArrayValue(name)) return {a, name};
    return {nullptr, {}};
}

struct Diagnostics {
    std::array<float, 8> classProbabilitySums{};
    std::array<std::int64_t, 8> classFrameCounts{};
    std::int64_t speakerFrames = 0;
    double winningSum = 0;
    double emptySum = 0;
    float minWinning = 1.0f;
    float maxWinning = 0.0f;
    std::array<std::int64_t, 9> thresholdCounts{};
    std::int64_t speechFrames = 0;
    Clock::duration prepare{};
    Clock::duration prediction{};
};

// The analysis windows one after another: where the step is shorter than the window, a window
// that follows the last one keeps the overlap and reads only the new samples.
class WindowReader {
public:
    WindowReader(const AudioSampleSource& source, std::int64_t windowSamples, std::int64_t stepSamples)
        : source_(source), total_(source.sampleCount()), W_(windowSamples), S_(stepSamples),
          window_(static_cast<std::size_t>(windowSamples), 0.0f) {}

    // The window starting at sample `t`, zero past the end, copied to `dst`.
    void copyWindow(std::int64_t t, float* dst) {
        if (S_ < W_ && filled_ && t == lastStart_ + S_) {
            std::memmove(window_.data(), window_.data() + S_, static_cast<std::size_t>(W_ - S_) * sizeof(float));
            read(window_.data() + (W_ - S_), t + (W_ - S_), S_);
        } else {
            read(window_.data(), t, W_);
        }
        filled_ = true;
        lastStart_ = t;
        std::memcpy(dst, window_.data(), static_cast<std::size_t>(W_) * sizeof(float));
    }

private:
    void read(float* dst, std::int64_t from, std::int64_t count) const {
        std::fill(dst, dst + count, 0.0f);
        if (from < total_) source_.copySamples(dst, from, std::min(count, total_ - from));
    }

    const AudioSampleSource& source_;
    const std::int64_t total_, W_, S_;
    std::vector<float> window_;
    std::int64_t lastStart_ = 0;
    bool filled_ = false;
};

// The starts of the next batch of at most maxBatch windows; `nextStart` moves past them.
std::vector<std::int64_t> batchStarts(std::int64_t& nextStart, std::int64_t totalSamples, std::int64_t S) {
    std::vector<std::int64_t> starts;
    for (std::int64_t t = nextStart; t < totalSamples && static_cast<std::int64_t>(starts.size()) < maxBatch;) {
        starts.push_back(t);
        if (t > std::numeric_limits<std::int64_t>::max() - S) {
            t = totalSamples;
        } else {
            t += S;
        }
        nextStart = t;
    }
    if (starts.empty()) throw OfflineDiarizationError::processingFailed("Segmentation produced no analysis windows");
    return starts;
}

// A batch's scores as [windows, frames, classes], checked finite. `values` may lie in the read's
// own copy, so the whole stays where it was filled.
struct BatchScores {
    std::int64_t windows = 0, frames = 0, classes = 0;
    platform::coreml::OutputValues<float> read;
    std::vector<float> converted;
    std::span<const float> values;
};

// The scores of a batch of `windowCount` windows into `out`; `frameCount` and `classCount` are the
// earlier batches' frames and classes (negative before the first), which every batch must keep.
void readBatchScores(const platform::coreml::MLFeatureProvider& result, std::int64_t windowCount,
                     std::int64_t frameCount, std::int64_t classCount, BatchScores& out) {
    auto [scores, scoresName] = selectOutput(result);
    if (!scores)
        throw OfflineDiarizationError::processingFailed(
            "Segmentation model missing expected multiarray output. Available: " + quotedList(result.featureNames()));
    const auto& shape = scores->shape();
    // [F, C] is the form of a single window: after a batch of several it would stand for all of them.
    if (shape.size() == 2 && windowCount == 1) {
        out.windows = 1, out.frames = shape[0], out.classes = shape[1];
    } else if (shape.size() == 3) {
        out.windows = shape[0], out.frames = shape[1], out.classes = shape[2];
    } else {
        throw OfflineDiarizationError::processingFailed("Unexpected segmentation output shape " +
                                                        bracketList(std::vector<std::int64_t>(shape)));
    }
    if (frameCount >= 0 && (out.frames != frameCount || out.classes != classCount))
        throw OfflineDiarizationError::processingFailed("Segmentation output shape changed between batches to " +
                                                        platform::coreml::shapeText(shape));
    if (out.frames < 1) throw OfflineDiarizationError::processingFailed("Segmentation output has no frames");
    // Every score goes through exp and the arg-max: one NaN would decide a frame's speakers.
    try {
        out.read = platform::coreml::ModelOutput(scores, "Segmentation", scoresName)
                       .values<float>(platform::coreml::Finite::required);
    } catch (const platform::coreml::ModelOutputError& error) {
        throw OfflineDiarizationError::processingFailed(error.what());
    }
    // Zero-copy for a dense Float32 output, one converted copy otherwise.
    if (out.read.isDense()) {
        out.values = out.read.contiguous();
    } else {
        out.converted = out.read.dense();
        out.values = out.converted;
    }
}

// One window's frames of class scores: the log-probabilities into `logRows`, the winning powerset
// class's speakers into `weightRows`, and the frame counts into `diag`.
void decodeWindow(const float* scores, std::int64_t frameCount, std::int64_t classCount, float onset, Diagnostics& diag,
                  FrameRows& logRows, FrameRows& weightRows) {
    const auto& table = OfflineSegmentationProcessor::powerset();
    const std::int64_t powersetSize = static_cast<std::int64_t>(table.size());
    for (std::int64_t fr = 0; fr < frameCount; ++fr) {
        const float* frameScores = scores + fr * classCount;
        std::vector<float> frame(frameScores, frameScores + classCount);
        std::int64_t bestClass = 0;
        float best = -3.4028235e38f;
        for (std::int64_t k = 0; k < classCount; ++k)
            if (best < frame[k]) best = frame[k], bestClass = k;
        const float lse = VDSPOperations::logSumExp(frame);
        std::vector<float> probabilities(static_cast<std::size_t>(classCount));
        for (std::int64_t k = 0; k < classCount; ++k) {
            frame[k] -= lse;
            probabilities[k] = std::exp(frame[k]);
        }
        for (std::int64_t k = 0; k < std::min(classCount, powersetSize); ++k)
            diag.classProbabilitySums[k] += probabilities[k];
        if (bestClass < powersetSize) ++diag.classFrameCounts[bestClass];
        const std::int64_t winningClass = std::min(bestClass, powersetSize - 1);
        const float winning = winningClass < classCount ? probabilities[winningClass] : 0.0f;
        const float empty = classCount > 0 ? probabilities[0] : 0.0f;
        for (int spk : table[winningClass])
            if (spk < 3) weightRows[static_cast<std::size_t>(fr)][static_cast<std::size_t>(spk)] = 1.0f;
        if (!table[winningClass].empty()) {
            ++diag.speakerFrames;
            diag.winningSum += winning;
            diag.emptySum += empty;
            diag.minWinning = std::min(diag.minWinning, winning);
            diag.maxWinning = std::max(diag.maxWinning, winning);
            for (std::size_t j = 0; j < probabilityThresholds.size(); ++j)
                if (probabilityThresholds[j] <= winning) ++diag.thresholdCounts[j];
        }
        const float speech = std::clamp(1.0f - empty, 0.0f, 1.0f);
        if (onset <= speech) ++diag.speechFrames;
        std::copy(frame.begin(), frame.end(), logRows[static_cast<std::size_t>(fr)].begin());
    }
}

// The batch's windows, read in order into the pooled input, and the model's prediction on them;
// both are timed into `diag`.
std::unique_ptr<platform::coreml::MLFeatureProvider> predictBatch(ANEMemoryOptimizer& pool, const MLModel& model,
                                                                  WindowReader& reader,
                                                                  const std::vector<std::int64_t>& starts,
                                                                  std::int64_t W, Diagnostics& diag) {
    const std::int64_t n = static_cast<std::int64_t>(starts.size());
    const auto prepStart = Clock::now();
    auto input = pool.getPooledBuffer("offline_segmentation_audio_" + std::to_string(n) + "_" + std::to_string(W),
                                      {n, 1, W}, MLMultiArrayDataType::float32);
    float* base = input->mutableData<float>();
    for (std::int64_t i = 0; i < n; ++i) reader.copyWindow(starts[i], base + input->strides()[0] * i);
    diag.prepare += Clock::now() - prepStart;

    ZeroCopyDiarizerFeatureProvider features({{"audio", MLFeatureValue::fromMultiArray(input)}});
    auto interval = diarizationSignposter().beginInterval("Segmentation Model Prediction");
    checkCancellation();
    const auto predStart = Clock::now();
    auto result = model.prediction(features);
    diag.prediction += Clock::now() - predStart;
    interval.end();
    return result;
}

void logFirstChunkCounts(const AppLogger& logger, const FrameRows& weightRows, float onset) {
    std::vector<std::int64_t> counts(3, 0);
    for (const auto& row : weightRows)
        for (int k = 0; k < 3; ++k)
            if (row[k] >= onset) ++counts[k];
    logger.debug("Chunk 0 speaker frame counts: " + bracketList(counts));
}

// The whole run's class histogram, speech share, winning probabilities and timings.
void logDiagnostics(const AppLogger& logger, const Diagnostics& diag, std::int64_t maskFrames, double frameDuration,
                    std::int64_t windowsSent) {
    std::int64_t T = 0;
    for (auto count : diag.classFrameCounts) T += count;
    if (T > 0) {
        const std::int64_t speech = T - diag.classFrameCounts[0];
        logger.debug("Segmentation histogram: speechFrames=" + std::to_string(speech) + " totalFrames=" + std::to_string(T) +
                     " speechRatio=" + formatNumber("%.3f", static_cast<double>(speech) / static_cast<double>(T)) +
                     " avgNonSpeechProb=" + formatNumber("%.3f", diag.classProbabilitySums[0] / static_cast<double>(T)));
    }
    const std::int64_t M = maskFrames;
    if (M > 0) {
        logger.debug("Segmentation mask speech frames = " + std::to_string(diag.speechFrames) + " / " + std::to_string(M) +
                     " (ratio=" + formatNumber("%.3f", static_cast<double>(diag.speechFrames) / static_cast<double>(M)) +
                     ", speechSeconds\u2248" + formatNumber("%.1f", frameDuration * static_cast<double>(diag.speechFrames)) +
                     "s)");
    }
    if (diag.speakerFrames > 0) {
        const double K = static_cast<double>(diag.speakerFrames);
        logger.debug("Winning speaker probability stats: count=" + std::to_string(diag.speakerFrames) +
                     ", avg=" + formatNumber("%.3f", diag.winningSum / K) + ", min=" + formatNumber("%.3f", diag.minWinning) +
                     ", max=" + formatNumber("%.3f", diag.maxWinning));
        std::string items;
        for (std::size_t j = 0; j < probabilityThresholds.size(); ++j)
            items += (j ? ", " : "") + std::string("\u2265") + formatNumber("%.3f", probabilityThresholds[j]) + ":" +
                     std::to_string(diag.thresholdCounts[j]);
        logger.debug("Winning probability distribution " + items);
        logger.debug("Empty-class probability on speech frames: avg=" + formatNumber("%.3f", diag.emptySum / K));
    }
    if (windowsSent > 0) {
        const double V = static_cast<double>(windowsSent);
        const double prep = milliseconds(diag.prepare), pred = milliseconds(diag.prediction);
        const std::string line = "Segmentation timings: windows=" + std::to_string(windowsSent) +
                                 " prepareTotal=" + formatNumber("%.2f", prep) + "ms (perWindow=" +
                                 formatNumber("%.4f", prep / V) + "ms) predictionTotal=" + formatNumber("%.2f", pred) +
                                 "ms (perWindow=" + formatNumber("%.4f", pred / V) + "ms)";
        logger.debug(line);
        static const AppLogger profilingLogger("OfflineSegmentation");
        emitProfileLog(line, profilingLogger);
    }
}

}  // namespace

const std::array<std::vector<int>, 8>& OfflineSegmentationProcessor::powerset() {
    static const std::array<std::vector<int>, 8> table{{{}, {0}, {1}, {2}, {0, 1}, {0, 2}, {1, 2}, {0, 1, 2}}};
    return table;
}

OfflineSegmentationProcessor::OfflineSegmentationProcessor()
    : logger("OfflineSegmentation"), memoryOptimizer(std::make_shared<ANEMemoryOptimizer>()) {}

void OfflineSegmentationProcessor::performWarmup(const MLModel& model, std::int64_t windowSamples) const {
    try {
        auto array = memoryOptimizer->getPooledBuffer("offline_segmentation_warmup_" + std::to_string(windowSamples),
                                                      {1, 1, windowSamples}, MLMultiArrayDataType::float32);
        std::memset(array->mutableDataPointer(), 0, array->storageByteCount());
        ZeroCopyDiarizerFeatureProvider input({{"audio", MLFeatureValue::fromMultiArray(array)}});
        (void)model.prediction(input);
    } catch (const std::exception& e) {
        logger.debug(std::string("Segmentation warmup skipped due to error: ") + e.what());
    }
}

SegmentationOutput OfflineSegmentationProcessor::process(const AudioSampleSource& audioSource,
                                                         const MLModel& segmentationModel,
                                                         const OfflineDiarizerConfig& config,
                                                         const ChunkHandler& chunkHandler, SegmentationRows rows) const {
    const std::int64_t totalSamples = audioSource.sampleCount();
    if (totalSamples <= 0) throw OfflineDiarizationError::noSpeechDetected();
    const std::int64_t windowSamples = config.samplesPerWindow();
    const std::int64_t stepSamples = config.samplesPerStep();
    if (windowSamples < 1) throw OfflineDiarizationError::processingFailed("Segmentation produced no analysis windows");
    logger.debug("Offline segmentation: chunkSize=" + std::to_string(windowSamples) +
                 ", stepSize=" + std::to_string(stepSamples) + ", totalSamples=" + std::to_string(totalSamples));

    performWarmup(segmentationModel, windowSamples);
    checkCancellation();

    const std::int64_t powersetSize = static_cast<std::int64_t>(powerset().size());
    const double sampleRate = static_cast<double>(config.segmentation.sampleRate);
    const float onset = config.segmentation.speechOnsetThreshold;

    SegmentationOutput out;
    out.numSpeakers = 3;
    Diagnostics diag;
    WindowReader reader(audioSource, windowSamples, stepSamples);
    std::int64_t nextStart = 0;
    std::int64_t chunkIndex = 0;
    std::int64_t windowsSent = 0;
    std::int64_t previousBatch = 0;
    bool handlerActive = static_cast<bool>(chunkHandler);
    std::int64_t frameCount = -1, classCount = -1;
    double frameDuration = 0;

    while (nextStart < totalSamples) {
        const std::vector<std::int64_t> starts = batchStarts(nextStart, totalSamples, stepSamples);
        const std::int64_t batchSize = static_cast<std::int64_t>(starts.size());
        // Only the last batch differs in size: the full batches' input goes before it is made.
        if (windowsSent > 0 && batchSize != previousBatch) memoryOptimizer->clearBufferPool();
        previousBatch = batchSize;

        const auto result = predictBatch(*memoryOptimizer, segmentationModel, reader, starts, windowSamples, diag);
        windowsSent += batchSize;

        BatchScores scores;
        readBatchScores(*result, batchSize, frameCount, classCount, scores);
        frameCount = scores.frames, classCount = scores.classes;
        if (powersetSize < classCount)
            logger.error("Segmentation model returned " + std::to_string(classCount) + " classes but only " +
                         std::to_string(powersetSize) + " powerset entries available");
        frameDuration = config.segmentation.windowDurationSeconds / static_cast<double>(frameCount);

        for (std::int64_t batchIndex = 0; batchIndex < batchSize && batchIndex < scores.windows; ++batchIndex) {
            const double offset = static_cast<double>(starts[batchIndex]) / sampleRate;
            out.chunkOffsets.push_back(offset);
            FrameRows logRows(static_cast<std::size_t>(frameCount), static_cast<std::size_t>(classCount));
            FrameRows weightRows(static_cast<std::size_t>(frameCount), 3);
            decodeWindow(scores.values.data() + batchIndex * frameCount * classCount, frameCount, classCount, onset,
                         diag, logRows, weightRows);
            if (handlerActive) {
                SegmentationChunk chunk{chunkIndex, offset, frameDuration, logRows, weightRows};
                if (chunkHandler(chunk) == SegmentationChunkContinuation::stop) handlerActive = false;
            }
            if (chunkIndex == 0) logFirstChunkCounts(logger, weightRows, onset);
            if (rows == SegmentationRows::all) out.logProbs.push_back(std::move(logRows));
            if (rows != SegmentationRows::none) out.speakerWeights.push_back(std::move(weightRows));
            ++chunkIndex;
        }
        checkCancellation();
    }

    const std::int64_t decoded = static_cast<std::int64_t>(out.chunkOffsets.size());
    logDiagnostics(logger, diag, std::max<std::int64_t>(frameCount, 0) * decoded, frameDuration, windowsSent);
    out.numChunks = decoded;
    out.numFrames = std::max<std::int64_t>(frameCount, 0);
    out.frameDuration = frameDuration;
    return out;
}

}  // namespace vocalith
