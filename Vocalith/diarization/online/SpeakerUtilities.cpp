#include "diarization/online/SpeakerUtilities.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "accelerate/vDSP.hpp"
#include "runtime/AppLogger.hpp"
#include "runtime/DoubleText.hpp"
#include "runtime/VDSPOperations.hpp"

namespace vocalith {

namespace {

constexpr float kVeryCloseDistance = 0.2f;
constexpr float kQualityMagnitude = 0.1f;
constexpr std::size_t kSegmentHistoryCapacity = 50;

float dot(const std::vector<float>& a, const std::vector<float>& b) {
    float sum = 0;
    platform::accelerate::vDSP_dotpr(a.data(), 1, b.data(), 1, &sum, a.size());
    return sum;
}

}  // namespace

const SpeakerUtilities::AssignmentConfig SpeakerUtilities::AssignmentConfig::macOS{0.65f, 0.45f, 4.0f, 1.0f};
const SpeakerUtilities::AssignmentConfig SpeakerUtilities::AssignmentConfig::iOS{0.55f, 0.45f, 4.0f, 1.0f};
const SpeakerUtilities::AssignmentConfig SpeakerUtilities::AssignmentConfig::current{0.65f, 0.45f, 4.0f, 1.0f};

SpeakerUtilities::SpeakerCreationParams::SpeakerCreationParams(std::string id, std::optional<std::string> name,
                                                               float duration, std::vector<float> embedding,
                                                               Date createdAt, Date updatedAt)
    : id(std::move(id)),
      name(name ? std::move(*name) : "Speaker " + this->id),
      duration(duration),
      embedding(std::move(embedding)),
      createdAt(createdAt),
      updatedAt(updatedAt) {}

const AppLogger& SpeakerUtilities::logger() {
    static const AppLogger instance("SpeakerUtilities");
    return instance;
}

float SpeakerUtilities::cosineDistance(const std::vector<float>& a, const std::vector<float>& b) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    if (a.size() != b.size() || a.empty()) {
        logger().error("Invalid embeddings: a.count=" + std::to_string(a.size()) +
                       ", b.count=" + std::to_string(b.size()));
        return inf;
    }
    const float d = dot(a, b);
    const float na = dot(a, a);
    const float nb = dot(b, b);
    if (!(na > 0) || !(nb > 0)) {
        logger().warning("Zero magnitude embedding detected");
        return inf;
    }
    float cosine;
    if (std::abs(na - 1) <= 0.001f && std::abs(nb - 1) <= 0.001f) {
        cosine = d;
    } else {
        cosine = d / (std::sqrt(na) * std::sqrt(nb));
    }
    if (cosine <= -1) return 2;
    return 1 - std::min(cosine, 1.0f);
}

bool SpeakerUtilities::validateEmbedding(const std::vector<float>& embedding, float minMagnitude) {
    if (embedding.empty()) {
        logger().error("Empty embedding");
        return false;
    }
    const float magnitude = std::sqrt(dot(embedding, embedding));
    if (!(magnitude > minMagnitude)) {
        logger().warning("Low magnitude embedding: " + floatText(magnitude));
        return false;
    }
    if (std::any_of(embedding.begin(), embedding.end(), [](float v) { return !std::isfinite(v); })) {
        logger().error("Embedding contains NaN or Inf");
        return false;
    }
    return true;
}

SpeakerUtilities::AssignmentDecision SpeakerUtilities::shouldAssignSpeaker(float distance, float duration,
                                                                           const AssignmentConfig& config) {
    const float confidence = 1 - distance;
    if (distance < kVeryCloseDistance)
        return {true, duration >= config.minSpeakerDuration, confidence, "Very high confidence match"};
    if (distance < config.maxDistanceForAssignment && duration >= config.minSegmentDuration) {
        const bool update = duration >= config.minSpeakerDuration && distance <= config.maxDistanceForUpdate;
        return {true, update, confidence, "Sufficient confidence and duration"};
    }
    return {false, false, confidence,
            distance < config.maxDistanceForAssignment ? "Duration too short" : "Distance too far"};
}

SpeakerUtilities::ClosestSpeaker SpeakerUtilities::findClosestSpeaker(const std::vector<float>& embedding,
                                                                      const std::vector<Speaker>& candidates) {
    ClosestSpeaker best{std::nullopt, std::numeric_limits<float>::infinity()};
    for (const auto& candidate : candidates) {
        const float d = cosineDistance(embedding, candidate.currentEmbedding);
        if (d < best.distance) best = {candidate, d};
    }
    return best;
}

SpeakerUtilities::SpeakerCreationResult SpeakerUtilities::validateSpeakerCreation(
    const std::string& id, const std::optional<std::string>& name, float duration,
    const std::vector<float>& embedding, const AssignmentConfig& config) {
    if (duration < config.minSpeakerDuration)
        return SpeakerCreationFailure{"Duration " + floatText(duration) + " < minimum " +
                                      floatText(config.minSpeakerDuration)};
    if (!validateEmbedding(embedding, kQualityMagnitude))
        return SpeakerCreationFailure{"Invalid embedding: failed quality checks"};
    const Date created = std::chrono::system_clock::now();
    const Date updated = std::chrono::system_clock::now();
    return SpeakerCreationParams(id, name, duration, VDSPOperations::l2Normalize(embedding), created, updated);
}

std::optional<Speaker> SpeakerUtilities::createSpeaker(const std::string& id, const std::optional<std::string>& name,
                                                       float duration, const std::vector<float>& embedding,
                                                       const AssignmentConfig& config) {
    auto result = validateSpeakerCreation(id, name, duration, embedding, config);
    if (auto* failure = std::get_if<SpeakerCreationFailure>(&result)) {
        logger().error("Failed to create speaker: " + failure->reason);
        return std::nullopt;
    }
    const auto& p = std::get<SpeakerCreationParams>(result);
    return Speaker(p.id, p.name, p.embedding, p.duration, p.createdAt, p.updatedAt, false);
}

std::optional<std::vector<float>> SpeakerUtilities::updateEmbedding(const std::vector<float>& current,
                                                                    const std::vector<float>& fresh, float alpha) {
    if (current.empty() || current.size() != fresh.size() || !validateEmbedding(fresh, kQualityMagnitude)) {
        logger().error("Invalid embeddings for update");
        return std::nullopt;
    }
    const auto c = VDSPOperations::l2Normalize(current);
    const auto n = VDSPOperations::l2Normalize(fresh);
    std::vector<float> r(c.size());
    for (std::size_t i = 0; i < c.size(); ++i) r[i] = alpha * c[i] + (1 - alpha) * n[i];
    return VDSPOperations::l2Normalize(r);
}

std::optional<SpeakerUtilities::RawEmbeddingsUpdate> SpeakerUtilities::addRawEmbedding(
    std::vector<RawEmbedding> history, UUID segmentId, const std::vector<float>& embedding, Date timestamp,
    std::size_t maxCapacity) {
    if (!validateEmbedding(embedding, kQualityMagnitude)) {
        logger().warning("Invalid embedding for segment " + segmentId.uuidString());
        return std::nullopt;
    }
    RawEmbedding entry(segmentId, embedding, timestamp);  // stored normalised
    if (history.size() >= maxCapacity) removeOldestRawEmbedding(history);
    const bool recalculate = history.size() > 1;
    history.push_back(std::move(entry));
    return RawEmbeddingsUpdate{std::move(history), recalculate};
}

SpeakerUtilities::RawEmbeddingRemoval SpeakerUtilities::removeRawEmbedding(std::vector<RawEmbedding> history,
                                                                          UUID segmentId) {
    auto it = std::find_if(history.begin(), history.end(),
                           [&](const RawEmbedding& e) { return e.segmentId == segmentId; });
    if (it == history.end()) return {std::move(history), std::nullopt, false};
    RawEmbedding removed = *it;
    history.erase(it);
    const bool recalculate = !history.empty();
    return {std::move(history), std::move(removed), recalculate};
}

std::optional<SpeakerUtilities::SpeakerUpdateResult> SpeakerUtilities::updateSpeakerWithSegment(
    const std::vector<float>& currentMainEmbedding, const std::vector<RawEmbedding>& currentRawEmbeddings,
    float currentDuration, float segmentDuration, const std::vector<float>& segmentEmbedding, UUID segmentId,
    float alpha, float minSegmentDuration) {
    if (segmentDuration < minSegmentDuration || !validateEmbedding(segmentEmbedding, kQualityMagnitude))
        return std::nullopt;
    const auto n = VDSPOperations::l2Normalize(segmentEmbedding);
    const Date now = std::chrono::system_clock::now();
    auto history = addRawEmbedding(currentRawEmbeddings, segmentId, n, now, kSegmentHistoryCapacity);
    if (!history) return std::nullopt;
    auto main = updateEmbedding(currentMainEmbedding, n, alpha);
    return SpeakerUpdateResult{std::move(main), std::move(history->updated), currentDuration + segmentDuration,
                               history->shouldRecalculate};
}

SpeakerUtilities::MergedSpeakers SpeakerUtilities::mergeSpeakers(const std::vector<RawEmbedding>& speaker1Raw,
                                                                 float speaker1Duration,
                                                                 const std::vector<RawEmbedding>& speaker2Raw,
                                                                 float speaker2Duration, std::size_t maxCapacity) {
    std::vector<RawEmbedding> merged = speaker1Raw;
    merged.insert(merged.end(), speaker2Raw.begin(), speaker2Raw.end());
    if (merged.size() > maxCapacity) {
        std::stable_sort(merged.begin(), merged.end(),
                         [](const RawEmbedding& a, const RawEmbedding& b) { return a.timestamp > b.timestamp; });
        merged.erase(merged.begin() + static_cast<std::ptrdiff_t>(maxCapacity), merged.end());
    }
    std::vector<std::vector<float>> embeddings;
    embeddings.reserve(merged.size());
    for (const auto& e : merged) embeddings.push_back(e.embedding);
    auto main = averageEmbeddings(embeddings);
    return {std::move(merged), speaker1Duration + speaker2Duration, std::move(main)};
}

std::optional<std::vector<float>> SpeakerUtilities::averageEmbeddings(const std::vector<std::vector<float>>& embeddings) {
    if (embeddings.empty() || embeddings.front().empty()) return std::nullopt;
    const std::size_t d = embeddings.front().size();
    std::vector<float> sum(d, 0.0f);
    std::size_t count = 0;
    for (const auto& e : embeddings) {
        if (e.size() != d) continue;
        for (std::size_t i = 0; i < d; ++i) sum[i] += e[i];
        ++count;
    }
    for (float& v : sum) v /= static_cast<float>(count);
    return VDSPOperations::l2Normalize(sum);
}

}  // namespace vocalith
