#include "diarization/online/SpeakerManager.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>

#include "diarization/online/SpeakerUtilities.hpp"
#include "runtime/DoubleText.hpp"
#include "runtime/VDSPOperations.hpp"

namespace vocalith {

namespace {

constexpr std::int64_t kLargestId = std::numeric_limits<std::int64_t>::max();
constexpr float kUpdateAlpha = 0.9f;

std::int64_t after(std::int64_t v) { return v == kLargestId ? kLargestId : v + 1; }

std::string fixed(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

}  // namespace

SpeakerManager::SpeakerManager(float speakerThreshold, float embeddingThreshold, float minSpeechDuration,
                               float minEmbeddingUpdateDuration)
    : speakerThreshold(speakerThreshold),
      embeddingThreshold(embeddingThreshold),
      minSpeechDuration(minSpeechDuration),
      minEmbeddingUpdateDuration(minEmbeddingUpdateDuration) {}

std::optional<Speaker> SpeakerManager::assignSpeaker(const std::vector<float>& embedding, float speechDuration,
                                                     float /*confidence*/, std::optional<float> threshold,
                                                     const std::optional<std::string>& newName) {
    if (embedding.size() != embeddingSize) {
        logger_.error("Invalid embedding size: " + std::to_string(embedding.size()));
        return std::nullopt;
    }
    const auto e = VDSPOperations::l2Normalize(embedding);
    const float limit = threshold.value_or(speakerThreshold);
    const auto closest = findClosestSpeaker(e);
    if (closest.id && closest.distance < limit) {
        updateExistingSpeaker(*closest.id, e, speechDuration, closest.distance);
        return speakerDatabase_.at(*closest.id);
    }
    if (speechDuration >= minSpeechDuration) {
        // A speaker founded here takes the name it was given, if any.
        const std::string id = createNewSpeaker(e, speechDuration, closest.distance, newName, false);
        return speakerDatabase_.at(id);
    }
    logger_.debug("Audio segment too short (" + floatText(speechDuration) + "s) to create new speaker");
    return std::nullopt;
}

SpeakerManager::SpeakerMatch SpeakerManager::findClosestSpeaker(const std::vector<float>& embedding) const {
    SpeakerMatch best{std::nullopt, std::numeric_limits<float>::infinity()};
    for (const auto& [id, speaker] : speakerDatabase_) {
        const float d = SpeakerUtilities::cosineDistance(embedding, speaker.currentEmbedding);
        if (d < best.distance) best = {id, d};
    }
    return best;
}

void SpeakerManager::updateExistingSpeaker(const std::string& id, const std::vector<float>& embedding, float duration,
                                           float distance) {
    auto it = speakerDatabase_.find(id);
    if (it == speakerDatabase_.end()) {
        logger_.error("Speaker " + id + " not found in database");
        return;
    }
    Speaker& speaker = it->second;
    if (distance < embeddingThreshold) {
        // An embedding without energy changes nothing; the record's own update makes that test.
        speaker.updateMainEmbedding(duration, embedding, UUID::random(), kUpdateAlpha);
    } else {
        speaker.duration += duration;
        speaker.updatedAt = std::chrono::system_clock::now();
    }
}

std::string SpeakerManager::takeNextFreeId() {
    // Loaded or upserted records can hold the number the counter points at: never replace them.
    for (;;) {
        std::string candidate = std::to_string(nextSpeakerId_);
        const std::int64_t used = nextSpeakerId_;
        const bool exhausted = used == kLargestId;
        if (!exhausted) ++nextSpeakerId_;
        if (!speakerDatabase_.count(candidate)) {
            highestSpeakerId_ = std::max(highestSpeakerId_, used);
            return candidate;
        }
        if (exhausted) break;
    }
    // Every number up to the largest is taken: a unique non-numeric id still founds the speaker.
    std::string id;
    do id = UUID::random().uuidString();
    while (speakerDatabase_.count(id));
    return id;
}

void SpeakerManager::raiseCounters(std::int64_t used) {
    highestSpeakerId_ = std::max(highestSpeakerId_, used);
    nextSpeakerId_ = std::max(nextSpeakerId_, after(used));
}

std::string SpeakerManager::createNewSpeaker(const std::vector<float>& embedding, float duration,
                                             float distanceToClosest, const std::optional<std::string>& name,
                                             bool isPermanent) {
    const auto e = VDSPOperations::l2Normalize(embedding);
    const std::string id = takeNextFreeId();
    Speaker speaker(id, name.value_or("Speaker " + id), e, duration, std::nullopt, std::nullopt, isPermanent);
    speaker.addRawEmbedding(RawEmbedding(UUID::random(), e, std::chrono::system_clock::now()));
    speakerDatabase_.insert_or_assign(id, std::move(speaker));
    logger_.info("Created new speaker " + id + " (distance to closest: " + floatText(distanceToClosest) + ")");
    return id;
}

SpeakerManager::SpeakerMatch SpeakerManager::findSpeaker(const std::vector<float>& embedding,
                                                         std::optional<float> threshold) const {
    const float limit = threshold.value_or(speakerThreshold);
    auto closest = findClosestSpeaker(embedding);
    if (closest.id && closest.distance <= limit) return closest;
    return {std::nullopt, std::numeric_limits<float>::infinity()};
}

std::vector<std::pair<std::string, float>> SpeakerManager::findMatchingSpeakers(const std::vector<float>& embedding,
                                                                                std::optional<float> threshold) const {
    const float limit = threshold.value_or(speakerThreshold);
    std::vector<std::pair<std::string, float>> matches;
    for (const auto& [id, speaker] : speakerDatabase_) {
        const float d = SpeakerUtilities::cosineDistance(embedding, speaker.currentEmbedding);
        if (d <= limit) matches.emplace_back(id, d);
    }
    std::stable_sort(matches.begin(), matches.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    return matches;
}

std::vector<std::string> SpeakerManager::findSpeakers(const std::function<bool(const Speaker&)>& predicate) const {
    std::vector<std::string> ids;
    for (const auto& [id, speaker] : speakerDatabase_)
        if (predicate(speaker)) ids.push_back(id);
    return ids;
}

std::vector<std::string> SpeakerManager::speakerIds() const {
    std::vector<std::string> ids;
    for (const auto& [id, speaker] : speakerDatabase_) ids.push_back(id);
    std::sort(ids.begin(), ids.end());
    return ids;
}

std::vector<std::string> SpeakerManager::permanentSpeakerIds() const {
    auto ids = findSpeakers([](const Speaker& s) { return s.isPermanent; });
    std::sort(ids.begin(), ids.end());
    return ids;
}

std::vector<Speaker> SpeakerManager::getSpeakerList() const {
    std::vector<Speaker> list;
    for (const auto& [id, speaker] : speakerDatabase_) list.push_back(speaker);
    return list;
}

std::optional<Speaker> SpeakerManager::getSpeaker(const std::string& id) const {
    auto it = speakerDatabase_.find(id);
    if (it == speakerDatabase_.end()) return std::nullopt;
    return it->second;
}

SpeakerManager::GlobalStats SpeakerManager::getGlobalSpeakerStats() const {
    if (speakerDatabase_.empty()) return {0, 0, 0, 0};
    float totalDuration = 0;
    std::int64_t updates = 0;
    std::size_t withHistory = 0;
    for (const auto& [id, s] : speakerDatabase_) {
        totalDuration += s.duration;
        updates += s.updateCount;
        if (!s.rawEmbeddings.empty()) ++withHistory;
    }
    const std::size_t total = speakerDatabase_.size();
    const float average = static_cast<float>(updates) / static_cast<float>(total) / 10;
    logger_.info("Global stats - Speakers: " + std::to_string(total) + ", Duration: " + fixed("%.1f", totalDuration) +
                 "s, Avg confidence: " + fixed("%.2f", average) + ", With history: " + std::to_string(withHistory));
    return {total, totalDuration, std::min(average, 1.0f), withHistory};
}

void SpeakerManager::initializeKnownSpeakers(const std::vector<Speaker>& speakers, SpeakerInitializationMode mode,
                                             bool preserveIfPermanent) {
    if (mode == SpeakerInitializationMode::reset) reset(preserveIfPermanent);
    std::int64_t highest = 0;
    for (const Speaker& given : speakers) {
        const std::string& id = given.id();
        if (given.currentEmbedding.size() != embeddingSize) {
            logger_.warning("Skipping speaker " + id + " - invalid embedding size: " +
                            std::to_string(given.currentEmbedding.size()));
            continue;
        }
        auto existing = speakerDatabase_.find(id);
        if (existing == speakerDatabase_.end()) {
            speakerDatabase_.insert_or_assign(id, given);
        } else {
            Speaker& old = existing->second;
            switch (mode) {
                case SpeakerInitializationMode::merge:
                    if (old.isPermanent && preserveIfPermanent) {
                        logger_.warning("Failed to merge Speaker " + id + " into Speaker " + old.id() +
                                        " because the existing speaker is permanent. Skipping");
                        continue;
                    }
                    logger_.warning("Speaker " + id + " is already initialized. Merging with old speaker.");
                    old.mergeWith(given, given.name);
                    break;
                case SpeakerInitializationMode::skip:
                    logger_.warning("Speaker " + id + " is already initialized. Skipping new speaker.");
                    continue;
                case SpeakerInitializationMode::overwrite:
                case SpeakerInitializationMode::reset:
                    if (old.isPermanent && preserveIfPermanent) {
                        logger_.warning("Failed to overwrite Speaker " + id + " because it is permanent. Skipping");
                        continue;
                    }
                    logger_.warning("Speaker " + id + " is already initialized. Overwriting old speaker.");
                    existing->second = given;
                    break;
            }
        }
        if (auto numeric = parseNumericSpeakerId(id)) highest = std::max(highest, *numeric);
        logger_.info("Initialized known speaker: " + id + " with " + std::to_string(given.rawEmbeddings.size()) +
                     " raw embeddings");
    }
    highestSpeakerId_ = highest;
    nextSpeakerId_ = after(highest);
    logger_.info("Initialized with " + std::to_string(speakerDatabase_.size()) +
                 " known speakers, next ID will be: " + std::to_string(nextSpeakerId_));
}

void SpeakerManager::upsertSpeaker(const Speaker& s) {
    upsertSpeaker(s.id(), s.name, s.currentEmbedding, s.duration, s.rawEmbeddings, s.updateCount, s.createdAt,
                  s.updatedAt, s.isPermanent);
}

void SpeakerManager::upsertSpeaker(const std::string& id, const std::optional<std::string>& name,
                                   const std::vector<float>& currentEmbedding, float duration,
                                   const std::vector<RawEmbedding>& rawEmbeddings, std::int64_t updateCount,
                                   std::optional<Date> createdAt, std::optional<Date> updatedAt, bool isPermanent) {
    const Date now = std::chrono::system_clock::now();
    if (auto it = speakerDatabase_.find(id); it != speakerDatabase_.end()) {
        Speaker& s = it->second;
        s.currentEmbedding = currentEmbedding;
        s.duration = duration;
        s.rawEmbeddings = rawEmbeddings;
        s.updateCount = updateCount;
        s.updatedAt = updatedAt.value_or(now);
        if (name) s.name = *name;
        if (isPermanent) s.isPermanent = true;
        logger_.info("Updated existing speaker: " + id);
        return;
    }
    Speaker s(id, name.value_or(id), currentEmbedding, duration, createdAt.value_or(now), updatedAt.value_or(now),
              isPermanent);
    s.rawEmbeddings = rawEmbeddings;
    s.updateCount = updateCount;
    speakerDatabase_.insert_or_assign(id, std::move(s));
    if (auto numeric = parseNumericSpeakerId(id)) raiseCounters(*numeric);
    logger_.info("Inserted new speaker: " + id);
}

void SpeakerManager::reset(bool keepIfPermanent) {
    if (!keepIfPermanent) {
        speakerDatabase_.clear();
        nextSpeakerId_ = 1;
        highestSpeakerId_ = 0;
    } else {
        std::erase_if(speakerDatabase_, [](const auto& entry) { return !entry.second.isPermanent; });
        std::int64_t highest = 0;
        for (const auto& [id, s] : speakerDatabase_)
            if (auto numeric = parseNumericSpeakerId(id)) highest = std::max(highest, *numeric);
        highestSpeakerId_ = highest;
        nextSpeakerId_ = after(highest);
    }
    logger_.info("Speaker database reset");
}

void SpeakerManager::makeSpeakerPermanent(const std::string& id) {
    auto it = speakerDatabase_.find(id);
    if (it == speakerDatabase_.end()) {
        logger_.warning("Failed to mark speaker " + id + " as permanent (speaker not found).");
        return;
    }
    logger_.info("Marking speaker " + id + " as permanent.");
    it->second.isPermanent = true;
}

void SpeakerManager::revokePermanence(const std::string& id) {
    auto it = speakerDatabase_.find(id);
    if (it == speakerDatabase_.end()) {
        logger_.warning("Failed to revoke permanence from speaker " + id + " (speaker not found).");
        return;
    }
    logger_.info("Revoking permanence from speaker " + id + ".");
    it->second.isPermanent = false;
}

void SpeakerManager::resetPermanentFlags() {
    for (auto& [id, s] : speakerDatabase_) s.isPermanent = false;
}

void SpeakerManager::mergeSpeaker(const std::string& source, const std::string& destination,
                                  const std::optional<std::string>& mergedName, bool stopIfPermanent) {
    if (source == destination) return;
    auto from = speakerDatabase_.find(source);
    auto to = speakerDatabase_.find(destination);
    if (from == speakerDatabase_.end() || to == speakerDatabase_.end()) return;
    if (stopIfPermanent && from->second.isPermanent) return;
    to->second.mergeWith(from->second, mergedName);
    speakerDatabase_.erase(from);
}

std::vector<SpeakerManager::MergeablePair> SpeakerManager::findMergeablePairs(std::optional<float> threshold,
                                                                              bool excludeIfBothPermanent) const {
    const float limit = threshold.value_or(speakerThreshold);
    std::vector<const Speaker*> records;
    for (const auto& [id, s] : speakerDatabase_) records.push_back(&s);
    std::vector<MergeablePair> pairs;
    for (std::size_t i = 0; i < records.size(); ++i) {
        for (std::size_t j = i + 1; j < records.size(); ++j) {
            const Speaker& a = *records[i];
            const Speaker& b = *records[j];
            if (excludeIfBothPermanent && a.isPermanent && b.isPermanent) {
                logger_.info("findMergeablePairs: Skipping " + a.id() + " and " + b.id() + " as both are permanent");
                continue;
            }
            if (SpeakerUtilities::cosineDistance(a.currentEmbedding, b.currentEmbedding) < limit) {
                if (b.isPermanent)
                    pairs.push_back({a.id(), b.id()});
                else
                    pairs.push_back({b.id(), a.id()});
            }
        }
    }
    return pairs;
}

void SpeakerManager::removeSpeaker(const std::string& id, bool keepIfPermanent) {
    auto it = speakerDatabase_.find(id);
    if (keepIfPermanent && it != speakerDatabase_.end() && it->second.isPermanent) {
        logger_.warning("Failed to remove speaker: " + id + " (Speaker is permanent)");
        return;
    }
    if (it == speakerDatabase_.end()) {
        logger_.warning("Failed to remove speaker: " + id + " (Speaker not found)");
        return;
    }
    speakerDatabase_.erase(it);
    logger_.info("Removing speaker: " + id);
}

void SpeakerManager::removeSpeakersInactive(Date since, bool keepIfPermanent) {
    for (auto it = speakerDatabase_.begin(); it != speakerDatabase_.end();) {
        if (it->second.updatedAt < since && !(keepIfPermanent && it->second.isPermanent)) {
            logger_.info("Removing speaker " + it->first + " due to inactivity");
            it = speakerDatabase_.erase(it);
        } else {
            ++it;
        }
    }
}

void SpeakerManager::removeSpeakersInactive(double seconds, bool keepIfPermanent) {
    const auto span = std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(seconds));
    removeSpeakersInactive(std::chrono::system_clock::now() - span, keepIfPermanent);
}

void SpeakerManager::removeSpeakers(const std::function<bool(const Speaker&)>& predicate, bool keepIfPermanent) {
    for (auto it = speakerDatabase_.begin(); it != speakerDatabase_.end();) {
        const bool matches = predicate(it->second);
        if (matches && !(keepIfPermanent && it->second.isPermanent)) {
            logger_.info("Removing speaker " + it->first + " based on predicate");
            it = speakerDatabase_.erase(it);
        } else {
            ++it;
        }
    }
}

bool SpeakerManager::reassignSegment(UUID segmentId, const std::string& from, const std::string& to) {
    auto source = speakerDatabase_.find(from);
    auto destination = speakerDatabase_.find(to);
    if (source == speakerDatabase_.end() || destination == speakerDatabase_.end()) {
        logger_.warning("One or both speakers not found: from=" + from + ", to=" + to);
        return false;
    }
    auto& history = source->second.rawEmbeddings;
    auto entry = std::find_if(history.begin(), history.end(),
                              [&](const RawEmbedding& e) { return e.segmentId == segmentId; });
    if (entry == history.end()) {
        logger_.warning("Segment " + segmentId.uuidString() + " not found in speaker " + from);
        return false;
    }
    // Moved, never copied: with the same speaker on both sides the entry goes to the end, held once.
    RawEmbedding moved = *entry;
    history.erase(entry);
    destination->second.rawEmbeddings.push_back(std::move(moved));
    logger_.info("Reassigned segment " + segmentId.uuidString() + " from " + from + " to " + to);
    return true;
}

}  // namespace vocalith
