#include "DuckMarker.hpp"

#include "Output.hpp"

#include "tavro/AtomicFile.hpp"
#include "tavro/InputFile.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <limits>
#include <unistd.h>
#include "tavro/JsonFields.hpp"

namespace hushkeeper {
namespace {

constexpr float kRecoveryTolerance = 0.002f;

nlohmann::json levelsJSON(const LevelList& levels) {
    auto a = nlohmann::json::array();
    for (const auto& l : levels) a.push_back(nlohmann::json::array({l.element, static_cast<double>(l.scalar)}));
    return a;
}

std::optional<LevelList> parseLevels(const nlohmann::json& j) {
    if (!j.is_array() || j.empty()) return std::nullopt;
    LevelList out;
    for (const auto& pair : j) {
        if (!pair.is_array() || pair.size() != 2 || !pair[0].is_number() || !pair[1].is_number()) return std::nullopt;
        const double e = pair[0].get<double>();
        if (!(e >= 0 && e <= 4294967295.0) || e != std::floor(e)) return std::nullopt;
        // A scalar is a 32-bit float: beyond its range it is no level at all.
        const double v = pair[1].get<double>();
        if (!(std::fabs(v) <= static_cast<double>(std::numeric_limits<float>::max()))) return std::nullopt;
        out.push_back({static_cast<std::uint32_t>(e), static_cast<float>(v)});
    }
    return out;
}

bool sameLevels(const LevelList& current, const LevelList& recorded) {
    if (current.size() != recorded.size()) return false;
    for (std::size_t i = 0; i < current.size(); ++i) {
        if (current[i].element != recorded[i].element) return false;
        if (!(std::fabs(current[i].scalar - recorded[i].scalar) < kRecoveryTolerance)) return false;
    }
    return true;
}

// Each channel between where it was and where it was going, as a ramp leaves it.
bool betweenLevels(const LevelList& current, const LevelList& from, const LevelList& to) {
    if (current.size() != from.size() || current.size() != to.size()) return false;
    for (std::size_t i = 0; i < current.size(); ++i) {
        if (current[i].element != from[i].element || current[i].element != to[i].element) return false;
        const float lo = std::min(from[i].scalar, to[i].scalar) - kRecoveryTolerance;
        const float hi = std::max(from[i].scalar, to[i].scalar) + kRecoveryTolerance;
        if (!(current[i].scalar > lo && current[i].scalar < hi)) return false;
    }
    return true;
}

nlohmann::json toJSON(const DuckMarkerContents& c) {
    nlohmann::json doc;
    auto devices = nlohmann::json::array();
    for (const auto& d : c.devices) {
        auto rb = nlohmann::json::array();
        for (const auto& r : d.readbacks) rb.push_back(levelsJSON(r));
        devices.push_back({{"uid", d.uid},
                           {"previous", levelsJSON(d.previous)},
                           {"ducked", levelsJSON(d.ducked)},
                           {"readbacks", rb}});
        if (d.moving) devices.back()["moving"] = true;
    }
    doc["devices"] = devices;
    if (!c.muted.empty()) doc["muted"] = c.muted;
    if (c.paused) doc["paused"] = c.paused->asJSON();
    return doc;
}

}  // namespace

std::optional<DuckMarkerContents> parseDuckMarker(const std::string& text) {
    const auto parsed = tavro::tryParseJsonText(text);
    if (!parsed || !parsed->is_object() || !parsed->contains("devices") || !(*parsed)["devices"].is_array())
        return std::nullopt;
    const nlohmann::json& doc = *parsed;
    // "devices" is an array of objects, or the file is no marker of ours: nothing of it is used.
    const auto& devices = doc["devices"];
    if (!std::all_of(devices.begin(), devices.end(), [](const nlohmann::json& device) { return device.is_object(); }))
        return std::nullopt;
    DuckMarkerContents out;
    for (const auto& device : devices) {
        const auto uid = device.find("uid");
        if (uid == device.end() || !uid->is_string()) continue;
        const auto previous = device.contains("previous") ? parseLevels(device["previous"]) : std::nullopt;
        const auto ducked = device.contains("ducked") ? parseLevels(device["ducked"]) : std::nullopt;
        if (!previous || !ducked) continue;
        DuckMarkerEntry entry{uid->get<std::string>(), *previous, *ducked, {}};
        if (const auto mv = device.find("moving"); mv != device.end() && mv->is_boolean())
            entry.moving = mv->get<bool>();
        if (const auto rb = device.find("readbacks"); rb != device.end() && rb->is_array())
            for (const auto& readback : *rb)
                if (auto levels = parseLevels(readback)) entry.readbacks.push_back(*levels);
        out.devices.push_back(std::move(entry));
    }
    if (const auto muted = doc.find("muted"); muted != doc.end() && muted->is_array())
        for (const auto& uid : *muted)
            if (uid.is_string()) out.muted.push_back(uid.get<std::string>());
    if (const auto paused = doc.find("paused"); paused != doc.end())
        if (auto session = parseNowPlaying(*paused)) {
            if (const auto unpublished = paused->find("unpublished");
                unpublished != paused->end() && unpublished->is_boolean())
                session->unpublished = *unpublished;
            out.paused = std::move(session);
        }
    return out;
}

void DuckMarker::write(const DuckMarkerContents& contents) const {
    if (!path) return;
    if (contents.empty()) {
        clear();
        return;
    }
    const std::string text = toJSON(contents).dump();
    const std::span<const std::uint8_t> part(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    const auto failed = tavro::writeFileAtomically(*path, std::span<const std::span<const std::uint8_t>>(&part, 1));
    if (failed && !writeFailureSaid)
        logError("cannot write the duck marker " + *path + " (" + failed.message() +
                 ") — a crash now could not be repaired at the next start");
    writeFailureSaid = static_cast<bool>(failed);
}

void DuckMarker::clear() const {
    if (path) ::unlink(path->c_str());
}

DuckMarker::Recovery DuckMarker::recoverDevice(const DuckMarkerEntry& entry,
                                               const std::function<void()>& beforeWriting) {
    const auto device = OutputDevice::withUID(entry.uid);
    if (!device) return Recovery::absent;
    const auto now = device->volumeSnapshot();
    if (!now) return Recovery::leftAlone;
    bool ours = sameLevels(*now, entry.ducked);
    for (const auto& r : entry.readbacks) ours = ours || sameLevels(*now, r);
    ours = ours || (entry.moving && betweenLevels(*now, entry.previous, entry.ducked));
    if (!ours) {
        logError("ducked device " + entry.uid + " was changed since — leaving its volume alone");
        return Recovery::leftAlone;
    }
    if (beforeWriting) beforeWriting();
    if (!device->apply(entry.previous)) return Recovery::leftAlone;
    logError("restored a volume left ducked by a previous session on " + entry.uid);
    return Recovery::restored;
}

DuckMarker::Recovery DuckMarker::recoverMute(const std::string& uid) {
    const auto device = OutputDevice::withUID(uid);
    if (!device) return Recovery::absent;
    if (device->isMuted() == true && device->setMuted(false)) {
        logError("restored a mute left by a previous session on " + uid);
        return Recovery::restored;
    }
    return Recovery::leftAlone;
}

int DuckMarker::recover(const std::function<void(const NowPlaying&)>& resume, DuckMarkerContents* absent,
                        std::string* notRead) const {
    if (!path) return 0;
    tavro::removeAbandonedTemporariesOf(*path);
    std::string text;
    try {
        // A pipe in the marker's place must not hold up the suppressor, nor another user's file
        // steer the volumes.
        text = tavro::readInputFile(*path, tavro::input_kind::duckMarker);
    } catch (const tavro::InputFileError& e) {
        if (e.errorNumber() != ENOENT) {
            logError(std::string("duck marker not read: ") + e.what());
            if (notRead) *notRead = e.what();
        }
        return 0;
    }
    int count = 0;
    DuckMarkerContents keep;  // for devices that are not connected now
    if (const auto contents = parseDuckMarker(text)) {
        const auto& devices = contents->devices;
        for (std::size_t i = 0; i < devices.size(); ++i) {
            // Before its first channel is written, the file says this device is on its way, beside
            // everything still to do: a kill among the writes leaves channels at both ends, which the
            // next start then still takes for ours.
            const auto markMoving = [&] {
                DuckMarkerContents pending = keep;
                pending.devices.push_back(devices[i]);
                pending.devices.back().moving = true;
                pending.devices.insert(pending.devices.end(), devices.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                       devices.end());
                pending.muted = contents->muted;
                pending.paused = contents->paused;
                write(pending);
            };
            const auto r = recoverDevice(devices[i], markMoving);
            if (r == Recovery::absent) keep.devices.push_back(devices[i]);
            count += r == Recovery::restored;
        }
        for (const auto& uid : contents->muted) {
            const auto r = recoverMute(uid);
            if (r == Recovery::absent) keep.muted.push_back(uid);
            count += r == Recovery::restored;
        }
        if (contents->paused && resume) resume(*contents->paused);
    }
    if (keep.empty()) clear();
    else write(keep);
    if (absent) *absent = std::move(keep);
    return count;
}

}  // namespace hushkeeper
