#include "diarization/online/Speaker.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "runtime/VDSPOperations.hpp"
#include "tavro/JsonFields.hpp"

namespace vocalith {

namespace {

// Embeddings carrying less energy than this are noise; updates with them change nothing.
constexpr float kMinimumEnergy = 0.01f;
// Dates are written as seconds since 2001-01-01 00:00:00 UTC, the reference date of the original
// encoder's default form.
constexpr double kReferenceDateOffset = 978307200.0;

float energy(const std::vector<float>& x) {
    float sum = 0;
    for (float v : x) sum += v * v;
    return sum;
}

double dateValue(Date d) {
    return std::chrono::duration<double>(d.time_since_epoch()).count() - kReferenceDateOffset;
}

Date dateFrom(double seconds) {
    const double sinceEpoch = seconds + kReferenceDateOffset;
    if (!std::isfinite(sinceEpoch) || std::abs(sinceEpoch) > 1e11) throw SpeakerDecodingError("date out of range");
    return Date(std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(sinceEpoch)));
}

std::int64_t hashedId(const std::string& id) {
    // Masked to 63 bits: never negative, and no absolute value of the smallest integer to take.
    return static_cast<std::int64_t>(std::hash<std::string>{}(id) & 0x7FFF'FFFF'FFFF'FFFFull);
}

const nlohmann::json& field(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) throw SpeakerDecodingError(std::string("missing key \"") + key + "\"");
    return *it;
}

std::vector<float> floats(const nlohmann::json& value) {
    if (!value.is_array()) throw SpeakerDecodingError("embedding is not an array");
    std::vector<float> out;
    out.reserve(value.size());
    for (const auto& v : value) {
        if (!v.is_number()) throw SpeakerDecodingError("embedding holds a value that is not a number");
        out.push_back(v.get<float>());
    }
    return out;
}

nlohmann::ordered_json encodeRaw(const RawEmbedding& e) {
    return nlohmann::ordered_json{{"segmentId", e.segmentId.uuidString()},
                                  {"embedding", e.embedding},
                                  {"timestamp", dateValue(e.timestamp)}};
}

RawEmbedding decodeRaw(const nlohmann::json& object) {
    if (!object.is_object()) throw SpeakerDecodingError("raw embedding is not an object");
    const auto& segment = field(object, "segmentId");
    const auto& timestamp = field(object, "timestamp");
    if (!segment.is_string() || !timestamp.is_number()) throw SpeakerDecodingError("raw embedding field of wrong type");
    auto uuid = UUID::fromString(segment.get<std::string>());
    if (!uuid) throw SpeakerDecodingError("segmentId is not a UUID");
    return RawEmbedding::stored(*uuid, floats(field(object, "embedding")), dateFrom(timestamp.get<double>()));
}

}  // namespace

std::optional<std::int64_t> parseNumericSpeakerId(std::string_view id) {
    if (id.empty()) return std::nullopt;
    bool negative = false;
    if (id.front() == '+' || id.front() == '-') {
        negative = id.front() == '-';
        id.remove_prefix(1);
    }
    if (id.empty() || !std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    // Parse the magnitude unsigned so "-9223372036854775808" fits.
    std::uint64_t magnitude = 0;
    const auto [ptr, ec] = std::from_chars(id.data(), id.data() + id.size(), magnitude);
    if (ec != std::errc{} || ptr != id.data() + id.size()) return std::nullopt;
    const auto limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (negative) {
        if (magnitude > limit + 1) return std::nullopt;
        return magnitude == limit + 1 ? std::numeric_limits<std::int64_t>::min()
                                      : -static_cast<std::int64_t>(magnitude);
    }
    if (magnitude > limit) return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
}

RawEmbedding::RawEmbedding(UUID segmentId, const std::vector<float>& embedding, Date timestamp)
    : segmentId(segmentId), embedding(VDSPOperations::l2Normalize(embedding)), timestamp(timestamp) {}

RawEmbedding RawEmbedding::stored(UUID segmentId, std::vector<float> embedding, Date timestamp) {
    RawEmbedding e;
    e.segmentId = segmentId;
    e.embedding = std::move(embedding);
    e.timestamp = timestamp;
    return e;
}

void removeOldestRawEmbedding(std::vector<RawEmbedding>& history) {
    if (history.empty()) return;
    auto oldest = std::min_element(history.begin(), history.end(),
                                   [](const RawEmbedding& a, const RawEmbedding& b) { return a.timestamp < b.timestamp; });
    history.erase(oldest);
}

Speaker::Speaker(std::optional<std::string> id, std::optional<std::string> name, const std::vector<float>& embedding,
                 float duration, std::optional<Date> created, std::optional<Date> updated, bool permanent)
    : currentEmbedding(VDSPOperations::l2Normalize(embedding)), duration(duration), isPermanent(permanent) {
    const Date now = std::chrono::system_clock::now();
    id_ = id ? std::move(*id) : UUID::random().uuidString();
    this->name = name ? std::move(*name) : id_;
    createdAt = created.value_or(now);
    updatedAt = updated.value_or(now);
}

void Speaker::updateMainEmbedding(float segmentDuration, const std::vector<float>& embedding, UUID segmentId,
                                  float alpha) {
    if (!(energy(embedding) > kMinimumEnergy)) return;
    const std::vector<float> fresh = VDSPOperations::l2Normalize(embedding);
    addRawEmbedding(RawEmbedding(segmentId, fresh, std::chrono::system_clock::now()));
    if (currentEmbedding.size() == fresh.size()) {
        for (std::size_t i = 0; i < fresh.size(); ++i)
            currentEmbedding[i] = alpha * currentEmbedding[i] + (1 - alpha) * fresh[i];
        currentEmbedding = VDSPOperations::l2Normalize(currentEmbedding);
    }
    duration += segmentDuration;
    updatedAt = std::chrono::system_clock::now();
    ++updateCount;
}

void Speaker::addRawEmbedding(const RawEmbedding& entry) {
    if (!(energy(entry.embedding) > kMinimumEnergy)) return;
    if (rawEmbeddings.size() >= maxRawEmbeddings) removeOldestRawEmbedding(rawEmbeddings);
    rawEmbeddings.push_back(entry);
    recalculateMainEmbedding();
}

std::optional<RawEmbedding> Speaker::removeRawEmbedding(UUID segmentId) {
    auto it = std::find_if(rawEmbeddings.begin(), rawEmbeddings.end(),
                           [&](const RawEmbedding& e) { return e.segmentId == segmentId; });
    if (it == rawEmbeddings.end()) return std::nullopt;
    RawEmbedding removed = *it;
    rawEmbeddings.erase(it);
    recalculateMainEmbedding();
    return removed;
}

void Speaker::recalculateMainEmbedding() {
    if (rawEmbeddings.empty()) return;
    const std::size_t d = rawEmbeddings.front().embedding.size();
    if (d == 0) return;
    std::vector<float> sum(d, 0.0f);
    std::size_t count = 0;
    for (const auto& e : rawEmbeddings) {
        if (e.embedding.size() != d) continue;
        for (std::size_t i = 0; i < d; ++i) sum[i] += e.embedding[i];
        ++count;
    }
    for (float& v : sum) v /= static_cast<float>(count);
    currentEmbedding = VDSPOperations::l2Normalize(sum);
    updatedAt = std::chrono::system_clock::now();
}

void Speaker::mergeWith(const Speaker& other, const std::optional<std::string>& keepName) {
    std::vector<RawEmbedding> merged = rawEmbeddings;
    merged.insert(merged.end(), other.rawEmbeddings.begin(), other.rawEmbeddings.end());
    if (merged.size() > maxRawEmbeddings) {
        std::stable_sort(merged.begin(), merged.end(),
                         [](const RawEmbedding& a, const RawEmbedding& b) { return a.timestamp > b.timestamp; });
        merged.erase(merged.begin() + static_cast<std::ptrdiff_t>(maxRawEmbeddings), merged.end());
    }
    rawEmbeddings = std::move(merged);
    duration += other.duration;
    if (keepName) name = *keepName;
    recalculateMainEmbedding();
    updatedAt = std::chrono::system_clock::now();
    updateCount += other.updateCount;
}

SendableSpeaker Speaker::toSendable() const { return SendableSpeaker(*this); }

std::string Speaker::encoded() const {
    nlohmann::ordered_json raw = nlohmann::ordered_json::array();
    for (const auto& e : rawEmbeddings) raw.push_back(encodeRaw(e));
    nlohmann::ordered_json j{{"id", id_},
                             {"name", name},
                             {"currentEmbedding", currentEmbedding},
                             {"duration", duration},
                             {"createdAt", dateValue(createdAt)},
                             {"updatedAt", dateValue(updatedAt)},
                             {"updateCount", updateCount},
                             {"rawEmbeddings", std::move(raw)},
                             {"isPermanent", isPermanent}};
    return j.dump();
}

Speaker Speaker::decode(std::string_view text) {
    nlohmann::json j;
    try {
        j = tavro::parseJsonText(text, "speaker");
    } catch (const tavro::JsonFileError& e) {
        throw SpeakerDecodingError(e.what());
    }
    if (!j.is_object()) throw SpeakerDecodingError("speaker is not an object");
    const auto& id = field(j, "id");
    const auto& name = field(j, "name");
    const auto& duration = field(j, "duration");
    const auto& created = field(j, "createdAt");
    const auto& updated = field(j, "updatedAt");
    const auto& count = field(j, "updateCount");
    const auto& raw = field(j, "rawEmbeddings");
    const auto& permanent = field(j, "isPermanent");
    if (!id.is_string() || !name.is_string() || !duration.is_number() || !created.is_number() ||
        !updated.is_number() || !count.is_number_integer() || !raw.is_array() || !permanent.is_boolean())
        throw SpeakerDecodingError("speaker field of wrong type");
    Speaker s(id.get<std::string>(), name.get<std::string>(), {});
    s.currentEmbedding = floats(field(j, "currentEmbedding"));
    s.duration = duration.get<float>();
    s.createdAt = dateFrom(created.get<double>());
    s.updatedAt = dateFrom(updated.get<double>());
    s.updateCount = count.get<std::int64_t>();
    for (const auto& e : raw) s.rawEmbeddings.push_back(decodeRaw(e));
    s.isPermanent = permanent.get<bool>();
    return s;
}

SendableSpeaker::SendableSpeaker(const Speaker& speaker)
    : id(parseNumericSpeakerId(speaker.id()).value_or(hashedId(speaker.id()))),
      name(speaker.name),
      duration(speaker.duration),
      mainEmbedding(speaker.currentEmbedding),
      createdAt(speaker.createdAt),
      updatedAt(speaker.updatedAt) {}

SendableSpeaker::SendableSpeaker(std::int64_t id, std::string name, float duration, std::vector<float> mainEmbedding,
                                 Date createdAt, Date updatedAt)
    : id(id),
      name(std::move(name)),
      duration(duration),
      mainEmbedding(std::move(mainEmbedding)),
      createdAt(createdAt),
      updatedAt(updatedAt) {}

std::string SendableSpeaker::label() const { return name.empty() ? "Speaker #" + std::to_string(id) : name; }

}  // namespace vocalith
