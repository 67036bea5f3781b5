#pragma once
// The records of the online speaker database: a known speaker with its main embedding and bounded
// history, one observed embedding, an immutable snapshot, and the policy for loading known speakers.
#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/UUID.hpp"

namespace vocalith {

using Date = std::chrono::system_clock::time_point;
using platform::foundation::UUID;

// An id that reads entirely as a signed decimal 64-bit integer ("+7" and "007" are 7; "7a" is not).
std::optional<std::int64_t> parseNumericSpeakerId(std::string_view id);

struct RawEmbedding {
    UUID segmentId;
    std::vector<float> embedding;
    Date timestamp;

    // Stores the embedding L2-normalised.
    RawEmbedding(UUID segmentId, const std::vector<float>& embedding, Date timestamp);
    // Stores the values as they stand (decoded records).
    static RawEmbedding stored(UUID segmentId, std::vector<float> embedding, Date timestamp);

private:
    RawEmbedding() = default;
};

// Removes the entry observed longest ago (the first of equal timestamps). A history kept newest
// first, as a merge leaves it, then still loses its oldest entry, not its newest.
void removeOldestRawEmbedding(std::vector<RawEmbedding>& history);

enum class SpeakerInitializationMode { reset, merge, overwrite, skip };

struct SendableSpeaker;

class SpeakerDecodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Speaker {
public:
    static constexpr std::size_t maxRawEmbeddings = 50;

    // A missing id becomes a fresh UUID string, a missing name the id, missing dates one shared
    // current time; the embedding is stored L2-normalised.
    Speaker(std::optional<std::string> id, std::optional<std::string> name, const std::vector<float>& currentEmbedding,
            float duration = 0, std::optional<Date> createdAt = std::nullopt,
            std::optional<Date> updatedAt = std::nullopt, bool isPermanent = false);

    const std::string& id() const { return id_; }

    std::string name;
    std::vector<float> currentEmbedding;
    float duration = 0;
    Date createdAt;
    Date updatedAt;
    std::int64_t updateCount = 1;
    std::vector<RawEmbedding> rawEmbeddings;
    bool isPermanent = false;

    void updateMainEmbedding(float duration, const std::vector<float>& embedding, UUID segmentId, float alpha);
    void addRawEmbedding(const RawEmbedding& entry);
    std::optional<RawEmbedding> removeRawEmbedding(UUID segmentId);
    void recalculateMainEmbedding();
    void mergeWith(const Speaker& other, const std::optional<std::string>& keepName);
    SendableSpeaker toSendable() const;

    // Keyed JSON object with every field; decoding needs every key and stores values as they stand.
    std::string encoded() const;
    static Speaker decode(std::string_view json);

    friend bool operator==(const Speaker& a, const Speaker& b) { return a.id_ == b.id_; }

private:
    std::string id_;
};

struct SendableSpeaker {
    std::int64_t id = 0;
    std::string name;
    float duration = 0;
    std::vector<float> mainEmbedding;
    Date createdAt;
    Date updatedAt;

    explicit SendableSpeaker(const Speaker& speaker);
    SendableSpeaker(std::int64_t id, std::string name, float duration, std::vector<float> mainEmbedding, Date createdAt,
                    Date updatedAt);

    // The name, or "Speaker #" and the id when the name is empty.
    std::string label() const;

    friend bool operator==(const SendableSpeaker& a, const SendableSpeaker& b) {
        return a.id == b.id && a.name == b.name;
    }
};

}  // namespace vocalith

template <>
struct std::hash<vocalith::Speaker> {
    std::size_t operator()(const vocalith::Speaker& s) const noexcept { return std::hash<std::string>{}(s.id()); }
};
template <>
struct std::hash<vocalith::SendableSpeaker> {
    std::size_t operator()(const vocalith::SendableSpeaker& s) const noexcept {
        return std::hash<std::int64_t>{}(s.id);
    }
};
