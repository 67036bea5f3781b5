#include "diarization/online/DiarizerManager.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numeric>

#include "coreml/MLModel.hpp"
#include "diarization/DiarizerError.hpp"

namespace vocalith {

using Clock = std::chrono::steady_clock;

namespace {

constexpr std::int64_t segmentationWindow = 160000;
constexpr double frameStep = 0.016875;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

float norm(const std::vector<float>& v) {
    return std::sqrt(std::inner_product(v.begin(), v.end(), v.begin(), 0.0f));
}

}  // namespace

DiarizerManager::DiarizerManager(const DiarizerConfig& config)
    : speakerManager(config.clusteringThreshold * 1.2f, config.clusteringThreshold * 0.8f, config.minSpeechDuration,
                     config.minEmbeddingUpdateDuration),
      logger("Diarizer"),
      config(config) {}

std::shared_ptr<const platform::coreml::MLModel> DiarizerManager::segmentationModel() const {
    return models ? models->segmentationModel : nullptr;
}

void DiarizerManager::initialize(const DiarizerModels& bundle) {
    logger.info("Initializing diarization system");
    embeddingExtractor.emplace(bundle.embeddingModel);
    logger.info("EmbeddingExtractor initialized with embedding model");
    models = bundle;
}

void DiarizerManager::cleanup() {
    models.reset();
    logger.info("Diarization resources cleaned up");
}

void DiarizerManager::initializeKnownSpeakers(const std::vector<Speaker>& speakers) {
    speakerManager.initializeKnownSpeakers(speakers, SpeakerInitializationMode::skip, true);
}

std::vector<float> DiarizerManager::extractSpeakerEmbedding(std::span<const float> samples) {
    if (!embeddingExtractor || !models) throw DiarizerError(DiarizerError::Case::notInitialized);
    const auto& outputs = models->segmentationModel->modelDescription().outputDescriptionsByName;
    const auto it = outputs.find("segments");
    if (it == outputs.end() || !it->second.multiArrayConstraint || it->second.multiArrayConstraint->shape.size() < 2 ||
        it->second.multiArrayConstraint->shape[1] < 1)
        throw DiarizerError::processingFailed("Cannot determine segmentation frame count from model output shape");
    const auto frames = it->second.multiArrayConstraint->shape[1];
    auto embeddings = embeddingExtractor->getEmbeddings(samples, {std::vector<float>(static_cast<std::size_t>(frames), 1.0f)},
                                                        10.0f);
    if (embeddings.empty()) throw DiarizerError(DiarizerError::Case::embeddingExtractionFailed);
    return embeddings.front();
}

DiarizationResult DiarizerManager::performCompleteDiarization(std::span<const float> samples, std::int64_t sampleRate,
                                                              double atTime, const ProgressHandler& progressHandler) {
    if (!models) throw DiarizerError(DiarizerError::Case::notInitialized);
    if (auto problem = config.validate(sampleRate)) throw DiarizerError::processingFailed(*problem);
    const DiarizerModels bundle = *models;
    const std::int64_t chunkSize = sampleRate * config.roundedChunkSeconds();
    const std::int64_t step = chunkSize - sampleRate * config.roundedOverlapSeconds();
    const auto total = static_cast<std::int64_t>(samples.size());

    std::vector<float> buffer(static_cast<std::size_t>(std::max<std::int64_t>(chunkSize, 1)), 0.0f);
    std::vector<TimedSpeakerSegment> segments;
    double segmentationSum = 0, embeddingSum = 0, clusteringSum = 0;
    for (std::int64_t start = 0; start < total; start += step) {
        const std::int64_t length = std::min(total - start, chunkSize);
        const double offset = static_cast<double>(start) / static_cast<double>(sampleRate) + atTime;
        auto outcome = processChunk(samples.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(length)),
                                    offset, bundle, buffer, chunkSize);
        segments.insert(segments.end(), std::make_move_iterator(outcome.segments.begin()),
                        std::make_move_iterator(outcome.segments.end()));
        if (progressHandler)
            progressHandler(static_cast<double>(std::min(start + step, total)) / static_cast<double>(total));
        segmentationSum += outcome.segmentationSeconds;
        embeddingSum += outcome.embeddingSeconds;
        clusteringSum += outcome.clusteringSeconds;
        if (start > total - step) break;  // the next start would pass the end (and could overflow)
    }
    const auto postStart = Clock::now();
    if (progressHandler) progressHandler(1.0);
    const double postProcessing = seconds(Clock::now() - postStart);

    DiarizationResult result;
    result.segments = std::move(segments);
    if (config.debugMode) {
        std::map<std::string, std::vector<float>> database;
        for (const auto& [id, speaker] : speakerManager.getAllSpeakers()) database[id] = speaker.currentEmbedding;
        result.speakerDatabase = std::move(database);
        result.timings = PipelineTimings(bundle.compilationDuration, 0, segmentationSum, embeddingSum, clusteringSum,
                                         postProcessing);
    }
    return result;
}

DiarizerManager::ChunkOutcome DiarizerManager::processChunk(std::span<const float> chunk, double offset,
                                                            const DiarizerModels& bundle, std::vector<float>& buffer,
                                                            std::int64_t chunkSize) {
    const auto start = Clock::now();
    if (static_cast<std::int64_t>(buffer.size()) != chunkSize) buffer.assign(static_cast<std::size_t>(chunkSize), 0.0f);
    std::fill(buffer.begin(), buffer.end(), 0.0f);
    std::copy_n(chunk.begin(), std::min<std::size_t>(chunk.size(), buffer.size()), buffer.begin());

    auto segmentation = segmentationProcessor.getSegments(buffer, *bundle.segmentationModel, segmentationWindow);
    const auto& frames = segmentation.segments.front();
    ChunkOutcome outcome;
    const auto segmented = Clock::now();
    outcome.segmentationSeconds = seconds(segmented - start);
    if (!embeddingExtractor) throw DiarizerError(DiarizerError::Case::notInitialized);

    // Frames where two or more speakers talk are left out of every mask.
    const std::size_t frameCount = frames.size();
    const std::size_t slotCount = frameCount ? frames.front().size() : 0;
    std::vector<std::vector<float>> masks(slotCount, std::vector<float>(frameCount, 0.0f));
    for (std::size_t frameIndex = 0; frameIndex < frameCount; ++frameIndex) {
        const auto& frame = frames[frameIndex];
        const float sum = std::accumulate(frame.begin(), frame.end(), 0.0f);
        const float weight = frame.empty() || sum < 2.0f ? 1.0f : 0.0f;
        for (std::size_t slot = 0; slot < slotCount; ++slot)
            masks[slot][frameIndex] = weight * (slot < frame.size() ? frame[slot] : 0.0f);
    }
    const auto embeddings = embeddingExtractor->getEmbeddings(buffer, masks, config.minActiveFramesCount);
    const auto embedded = Clock::now();
    outcome.embeddingSeconds = seconds(embedded - segmented);

    std::vector<float> activity(slotCount, 0.0f);
    for (const auto& frame : frames)
        for (std::size_t slot = 0; slot < slotCount && slot < frame.size(); ++slot) activity[slot] += frame[slot];
    std::vector<std::string> ids(slotCount);
    for (std::size_t slot = 0; slot < slotCount; ++slot) {
        if (activity[slot] <= config.minActiveFramesCount) continue;
        if (slot >= embeddings.size() || !audioValidation.validateEmbedding(embeddings[slot])) continue;
        const float duration = activity[slot] * static_cast<float>(frameStep);
        const float confidence =
            activity[slot] / static_cast<float>(frameCount) * std::min(norm(embeddings[slot]) / 10.0f, 1.0f);
        if (auto speaker = speakerManager.assignSpeaker(embeddings[slot], duration, confidence))
            ids[slot] = speaker->id();
    }
    SlidingWindow window;
    window.start = offset;
    outcome.segments = buildSegments(frames, ids, embeddings, activity, window);
    outcome.clusteringSeconds = seconds(Clock::now() - embedded);
    return outcome;
}

std::vector<TimedSpeakerSegment> DiarizerManager::buildSegments(const std::vector<std::vector<float>>& frames,
                                                                const std::vector<std::string>& ids,
                                                                const std::vector<std::vector<float>>& embeddings,
                                                                const std::vector<float>& activity,
                                                                const SlidingWindow& window) const {
    std::vector<TimedSpeakerSegment> out;
    const std::size_t frameCount = frames.size();
    const std::size_t slotCount = activity.size();
    auto value = [&](std::size_t frame, std::size_t slot) {
        return slot < frames[frame].size() ? frames[frame][slot] : 0.0f;
    };
    auto active = [&](std::size_t frame, std::size_t slot) {
        bool otherAbove = false;
        for (std::size_t k = 0; k < slotCount; ++k)
            if (k != slot && value(frame, k) > 0.3f) otherAbove = true;
        return otherAbove ? value(frame, slot) > 0.15f : value(frame, slot) > 0.3f;
    };
    auto offer = [&](std::size_t slot, std::size_t firstFrame, std::size_t endFrame) {
        if (slot >= ids.size() || ids[slot].empty() || slot >= embeddings.size()) return;
        const double startTime = window.start + static_cast<double>(firstFrame) * window.step;
        const double endTime = window.start + static_cast<double>(endFrame) * window.step;
        if (static_cast<float>(endTime - startTime) < config.minSpeechDuration) return;
        const float quality =
            activity[slot] / static_cast<float>(endFrame - firstFrame) * std::min(norm(embeddings[slot]) / 10.0f, 1.0f);
        out.emplace_back(ids[slot], embeddings[slot], static_cast<float>(startTime), static_cast<float>(endTime),
                         quality);
    };
    for (std::size_t slot = 0; slot < slotCount; ++slot) {
        if (activity[slot] < config.minActiveFramesCount) continue;
        std::size_t frame = 0;
        while (frame < frameCount) {
            if (!active(frame, slot)) {
                ++frame;
                continue;
            }
            const std::size_t firstFrame = frame;
            while (frame < frameCount && active(frame, slot)) ++frame;
            offer(slot, firstFrame, frame);
        }
    }
    std::stable_sort(out.begin(), out.end(), [](const TimedSpeakerSegment& left, const TimedSpeakerSegment& right) {
        return left.startTimeSeconds < right.startTimeSeconds;
    });
    return out;
}

}  // namespace vocalith
