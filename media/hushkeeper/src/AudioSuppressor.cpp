#include "AudioSuppressor.hpp"

#include "Output.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>

namespace hushkeeper {

double systemUptime() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

std::optional<SuppressionBehavior> behaviorFromRawValue(const std::string& s) {
    if (s == "pause") return SuppressionBehavior::pause;
    if (s == "duck") return SuppressionBehavior::duck;
    if (s == "mute") return SuppressionBehavior::mute;
    return std::nullopt;
}

const char* rawValue(SuppressionEffect e) {
    switch (e) {
        case SuppressionEffect::paused: return "paused";
        case SuppressionEffect::ducked: return "ducked";
        case SuppressionEffect::muted: return "muted";
        case SuppressionEffect::nothingAudible: return "nothing-audible";
        case SuppressionEffect::alreadySilent: return "already-silent";
        case SuppressionEffect::failed: return "failed";
    }
    return "failed";
}

AudioSuppressor::AudioSuppressor(MediaSessionController& media, DuckMarker marker)
    : media_(media), duckMarker_(std::move(marker)) {
    queue_.sync([this] {
        duckMarker_.recover(
            [this](const NowPlaying& s) {
                if (media_.resume(s).kind == ResumeOutcome::Kind::resumed)
                    logError("resumed playback left paused by a previous session: " + s.bundleIdentifier);
            },
            &owed_);
        // Watch for the absent devices to come back, and for the server when there was none.
        if (!owed_.empty() && !listeningForDeviceChanges_) {
            listeningForDeviceChanges_ = true;
            observeDeviceChangesLocked();
        }
        if (!owed_.empty()) {
            serverWasAvailable_ = OutputDevice::serverAvailable();
            watchForServerLocked();
        }
    });
}

AudioSuppressor::~AudioSuppressor() { deviceListener_.reset(); }

bool AudioSuppressor::isSuppressing() {
    bool result = false;
    queue_.sync([&] { result = active_.has_value(); });
    return result;
}

nlohmann::json AudioSuppressor::suppress(SuppressionBehavior behavior, float duckFraction) {
    nlohmann::json reply;
    queue_.sync([&] {
        (void)repayOwedLocked();
        if (active_) (void)restoreLocked();
        duckFraction_ = duckFraction;
        const std::int64_t g = ++generation_;
        ActiveSuppression record;
        record.generation = g;
        auto muteInstead = [&](std::optional<NowPlaying> session) {
            record = silenceLocked(g, false);
            record.pausedSession = std::move(session);
        };
        if (behavior == SuppressionBehavior::duck) {
            record = silenceLocked(g, true);
        } else if (behavior == SuppressionBehavior::mute) {
            record = silenceLocked(g, false);
        } else {
            // In the marker before the command goes out: a kill while the pause is confirmed still resumes.
            const auto recordPause = [this](const NowPlaying& session) { markInFlightLocked({{}, {}, session}); };
            const auto outcome = media_.pause(recordPause);
            using K = PauseOutcome::Kind;
            if (outcome.kind == K::paused) {
                record.effect = SuppressionEffect::paused;
                record.pausedSession = outcome.session;
            } else if (outcome.kind == K::rejected) {
                logError(outcome.session->bundleIdentifier + " refused every pause command — muting instead");
                muteInstead(std::nullopt);
            } else if (outcome.kind == K::unverifiable) {
                muteInstead(outcome.session);
            } else {
                const auto device = OutputDevice::current();
                if (device && device->isAudible()) {
                    const auto second = media_.pauseUnpublishedSession(recordPause);
                    if (second.kind == K::paused) {
                        record.effect = SuppressionEffect::paused;
                        record.pausedSession = second.session;
                    } else if (second.kind == K::rejected) {
                        logError(second.session->bundleIdentifier +
                                 " owns an unpublished session but refused to pause — muting instead");
                        muteInstead(std::nullopt);
                    } else if (second.kind == K::unverifiable) {
                        muteInstead(second.session);
                    } else {
                        logError("media session reports " + outcome.reason + " (app state: " + second.reason +
                                 ") but audio is playing — muting instead");
                        muteInstead(std::nullopt);
                    }
                } else {
                    record.effect = SuppressionEffect::nothingAudible;
                }
            }
        }
        if (record.effect != SuppressionEffect::nothingAudible) active_ = record;
        inFlight_ = {};  // a pause in flight is now in the record, or was not made
        recordDucksLocked();
        if (!listeningForDeviceChanges_) {
            listeningForDeviceChanges_ = true;
            observeDeviceChangesLocked();
        }
        reply = {{"ok", true}, {"generation", g}, {"applied", rawValue(record.effect)}};
        if (record.pausedSession) reply["pausedBundleIdentifier"] = record.pausedSession->bundleIdentifier;
    });
    return reply;
}

nlohmann::json AudioSuppressor::restore() {
    std::vector<std::string> restored;
    queue_.sync([&] {
        (void)repayOwedLocked();
        restored = restoreLocked();
    });
    return {{"ok", true}, {"restored", restored}};
}

namespace {

// What the marker must hold for one silenced device.
void addMarkerEntriesOf(const DeviceBaseline& b, DuckMarkerContents& contents) {
    if (!b.uid) return;
    if (b.previousVolumes && b.duckedVolumes) {
        contents.devices.push_back({*b.uid, *b.previousVolumes, *b.duckedVolumes, b.duckReadbacks});
    } else if (b.previousVolumes) {
        // A mute made through the volume: the device sits at zero.
        LevelList zeros = *b.previousVolumes;
        for (auto& l : zeros) l.scalar = 0;
        contents.devices.push_back({*b.uid, *b.previousVolumes, zeros, {}});
    } else if (b.wasMuted && !*b.wasMuted) {
        contents.muted.push_back(*b.uid);
    }
}

void mergeMarkerContents(DuckMarkerContents& into, const DuckMarkerContents& extra) {
    for (const auto& d : extra.devices)
        if (std::none_of(into.devices.begin(), into.devices.end(), [&](const DuckMarkerEntry& e) { return e.uid == d.uid; }))
            into.devices.push_back(d);
    for (const auto& m : extra.muted)
        if (std::find(into.muted.begin(), into.muted.end(), m) == into.muted.end()) into.muted.push_back(m);
    if (!into.paused) into.paused = extra.paused;
}

}  // namespace

std::vector<std::string> AudioSuppressor::restoreLocked() {
    std::vector<std::string> restored;
    if (!active_) return restored;
    ActiveSuppression record = std::move(*active_);
    active_.reset();
    // What could not be put back stays in the marker, so the next start tries again.
    DuckMarkerContents unfinished;
    for (std::size_t i = 0; i < record.baselines.size(); ++i) {
        const auto& b = record.baselines[i];
        const auto& uid = b.uid;
        // Until it is done, the marker keeps this device (marked as moving) and those still to come.
        DuckMarkerContents pending;
        for (std::size_t k = i; k < record.baselines.size(); ++k) addMarkerEntriesOf(record.baselines[k], pending);
        if (!pending.devices.empty() && uid && pending.devices.front().uid == *uid) pending.devices.front().moving = true;
        pending.paused = record.pausedSession;
        mergeMarkerContents(pending, unfinished);
        markInFlightLocked(std::move(pending));
        // Found again by its UID: after the audio server restarted, an index may name another device.
        const OutputDevice device = uid ? OutputDevice::withUID(*uid).value_or(OutputDevice{0}) : b.device;
        if (b.wasMuted) {
            if (device.setMuted(*b.wasMuted)) restored.push_back("mute");
            else if (uid && !*b.wasMuted) unfinished.muted.push_back(*uid);
        }
        if (!b.previousVolumes) continue;
        bool wrote;
        if (!b.duckedVolumes) {
            wrote = device.apply(*b.previousVolumes);
        } else {
            const auto current = device.volumeSnapshot();
            const double since = b.duckedAt ? systemUptime() - *b.duckedAt : 0.0;
            std::vector<LevelList> ours{*b.duckedVolumes};
            ours.insert(ours.end(), b.duckReadbacks.begin(), b.duckReadbacks.end());
            if (!duckRestoreOwed(current, ours, since)) {
                logError("output volume was changed during the recording — leaving it where the user put it");
                continue;
            }
            wrote = current ? device.ramp(*current, *b.previousVolumes) : device.apply(*b.previousVolumes);
        }
        if (wrote) restored.push_back("volume");
        else if (uid) {
            LevelList set = b.duckedVolumes ? *b.duckedVolumes : *b.previousVolumes;
            if (!b.duckedVolumes)
                for (auto& l : set) l.scalar = 0;
            unfinished.devices.push_back({*uid, *b.previousVolumes, set, b.duckReadbacks});
        }
    }
    oweLocked(std::move(unfinished));
    // A kill while the session is resumed still finds it in the marker.
    markInFlightLocked({{}, {}, record.pausedSession});
    if (record.pausedSession && media_.resume(*record.pausedSession).kind == ResumeOutcome::Kind::resumed)
        restored.push_back("playback");
    markInFlightLocked({});
    recordDucksLocked();  // nothing owed: the file is removed
    return restored;
}

void AudioSuppressor::recordDucksLocked() {
    // What is changing right now comes first: its entry says the levels may be anywhere on the way.
    DuckMarkerContents contents = inFlight_;
    if (active_) {
        DuckMarkerContents recorded;
        for (const auto& b : active_->baselines) addMarkerEntriesOf(b, recorded);
        recorded.paused = active_->pausedSession;
        mergeMarkerContents(contents, recorded);
    }
    mergeMarkerContents(contents, owed_);
    duckMarker_.write(contents);
}

void AudioSuppressor::markInFlightLocked(DuckMarkerContents changing) {
    inFlight_ = std::move(changing);
    // Clearing writes nothing: the caller records the outcome next, and until then the entry stands.
    if (!inFlight_.empty()) recordDucksLocked();
}

void AudioSuppressor::oweLocked(DuckMarkerContents unfinished) {
    for (auto& d : unfinished.devices) {
        std::erase_if(owed_.devices, [&](const DuckMarkerEntry& e) { return e.uid == d.uid; });
        owed_.devices.push_back(std::move(d));
    }
    for (auto& m : unfinished.muted)
        if (std::find(owed_.muted.begin(), owed_.muted.end(), m) == owed_.muted.end()) owed_.muted.push_back(std::move(m));
    if (!owed_.empty() && !listeningForDeviceChanges_) {
        listeningForDeviceChanges_ = true;
        observeDeviceChangesLocked();
    }
    watchForServerLocked();
}

bool AudioSuppressor::repayOwedLocked() {
    if (owed_.empty()) return false;
    const std::size_t before = owed_.devices.size() + owed_.muted.size();
    const DuckMarkerContents wasInFlight = inFlight_;
    bool marked = false;
    const std::vector<DuckMarkerEntry> devices = owed_.devices;  // owed_ stays whole while the marker is written
    for (const auto& e : devices) {
        // In the marker as moving before a channel is written, as at the start-up repair.
        const auto markMoving = [&] {
            DuckMarkerEntry moving = e;
            moving.moving = true;
            markInFlightLocked({{moving}, {}, wasInFlight.paused});
            marked = true;
        };
        if (DuckMarker::recoverDevice(e, markMoving) != DuckMarker::Recovery::absent)
            std::erase_if(owed_.devices, [&](const DuckMarkerEntry& o) { return o.uid == e.uid; });
        inFlight_ = wasInFlight;
    }
    std::erase_if(owed_.muted, [](const std::string& uid) { return DuckMarker::recoverMute(uid) != DuckMarker::Recovery::absent; });
    const bool changed = owed_.devices.size() + owed_.muted.size() != before;
    // What was repaid leaves the marker now, whoever asked.
    if (changed || marked) recordDucksLocked();
    return changed;
}

void AudioSuppressor::watchForServerLocked() {
    if (owed_.empty() || watchingForServer_) return;
    watchingForServer_ = true;
    const auto interval =
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(serverWatchInterval));
    queue_.asyncAfter(interval, [this] {
        watchingForServer_ = false;
        if (owed_.empty()) return;
        // An audio server that appears (or comes back) is answered at once, not at the next command:
        // a device owed from an earlier run may be there now.
        const bool available = OutputDevice::serverAvailable();
        if (available && !serverWasAvailable_) (void)repayOwedLocked();
        serverWasAvailable_ = available;
        watchForServerLocked();
    });
}

void AudioSuppressor::observeDeviceChangesLocked() {
    deviceListener_ = OutputDevice::observeDefaultChanges([this] {
        queue_.async([this] {
            (void)repayOwedLocked();
            defaultDeviceChangedLocked();
        });
    });
}

void AudioSuppressor::defaultDeviceChangedLocked() {
    if (!active_ || !active_->silenceDuck) return;
    const auto device = OutputDevice::current();
    if (!device) return;
    for (const auto& b : active_->baselines)
        if (b.device == *device) return;
    logError("default output device changed mid-suppression — re-applying");
    auto outcome = silenceLocked(*device, *active_->silenceDuck);
    if (outcome.kind != SilenceKind::silenced) {
        recordDucksLocked();  // drops what was marked while it was tried
        return;
    }
    active_->baselines.push_back(*outcome.baseline);
    recordDucksLocked();
}

float duckedLevel(float level, float fraction) {
    return std::min(level, std::max(duckedVolumeFloor, level * fraction));
}

AudioSuppressor::ActiveSuppression AudioSuppressor::silenceLocked(std::int64_t generation, bool duck) {
    ActiveSuppression record;
    record.generation = generation;
    const auto device = OutputDevice::current();
    if (!device) {
        logError("no default output device — cannot silence");
        record.effect = SuppressionEffect::failed;
        return record;
    }
    auto outcome = silenceLocked(*device, duck);
    switch (outcome.kind) {
        case SilenceKind::silenced:
            record.effect = duck ? SuppressionEffect::ducked : SuppressionEffect::muted;
            record.baselines.push_back(*outcome.baseline);
            record.silenceDuck = duck;
            break;
        case SilenceKind::alreadySilent:
            record.effect = SuppressionEffect::alreadySilent;
            record.silenceDuck = duck;
            break;
        case SilenceKind::failed: record.effect = SuppressionEffect::failed; break;
    }
    return record;
}

AudioSuppressor::SilenceOutcome AudioSuppressor::silenceLocked(const OutputDevice& device, bool duck) {
    const auto muted = device.isMuted();
    const auto snapshot = device.volumeSnapshot();
    if (muted == true) return {SilenceKind::alreadySilent, std::nullopt};
    if (snapshot && std::all_of(snapshot->begin(), snapshot->end(), [](const ChannelVolume& c) { return c.scalar == 0; }))
        return {SilenceKind::alreadySilent, std::nullopt};
    DeviceBaseline b{device, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {}, device.uid()};
    if (duck) {
        if (!snapshot) {
            logError("output device volume unreadable or not settable — cannot duck");
            return {};
        }
        LevelList target;
        for (const auto& c : *snapshot) target.push_back({c.element, duckedLevel(c.scalar, duckFraction_)});
        if (b.uid) markInFlightLocked({{{*b.uid, *snapshot, target, {}, true}}, {}, inFlight_.paused});
        const bool ramped = device.ramp(*snapshot, target);
        if (!ramped) device.apply(*snapshot);
        markInFlightLocked({{}, {}, inFlight_.paused});
        if (!ramped) {
            logError("output device rejected the ducked volume — cannot duck");
            return {};
        }
        b.duckedAt = systemUptime();
        if (auto rb = plausibleDuckReadback(device.volumeSnapshot(), target)) b.duckReadbacks.push_back(*rb);
        scheduleSettledDuckReadLocked(device, target);
        b.previousVolumes = snapshot;
        b.duckedVolumes = target;
        return {SilenceKind::silenced, b};
    }
    const bool canMute = device.canMute();
    if (!muted && canMute) logError("output device mute state unreadable — assuming it was unmuted");
    if (canMute) {
        if (b.uid) markInFlightLocked({{}, {*b.uid}, inFlight_.paused});
        const bool mutedNow = device.setMuted(true);
        markInFlightLocked({{}, {}, inFlight_.paused});
        if (mutedNow) {
            b.wasMuted = muted.value_or(false);
            return {SilenceKind::silenced, b};
        }
    }
    bool zeroed = false;
    if (snapshot) {
        LevelList zeros = *snapshot;
        for (auto& l : zeros) l.scalar = 0;
        if (b.uid) markInFlightLocked({{{*b.uid, *snapshot, zeros, {}, true}}, {}, inFlight_.paused});
        zeroed = device.setVolume(0);
        markInFlightLocked({{}, {}, inFlight_.paused});
    }
    if (!zeroed) {
        logError("output device supports neither mute nor volume — cannot silence");
        return {};
    }
    b.previousVolumes = snapshot;
    return {SilenceKind::silenced, b};
}

void AudioSuppressor::scheduleSettledDuckReadLocked(const OutputDevice& device, const LevelList& requested) {
    const std::int64_t g = generation_;
    const auto grace = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(duckRestoreGrace));
    queue_.asyncAfter(grace, [this, g, device, requested] {
        if (!active_ || active_->generation != g) return;
        for (auto& b : active_->baselines) {
            if (!(b.device == device) || !b.duckedVolumes) continue;
            if (auto rb = plausibleDuckReadback(device.volumeSnapshot(), requested)) b.duckReadbacks.push_back(*rb);
            break;
        }
    });
}

std::optional<LevelList> plausibleDuckReadback(const std::optional<LevelList>& readback, const LevelList& requested) {
    if (!readback || readback->size() != requested.size()) return std::nullopt;
    for (std::size_t i = 0; i < requested.size(); ++i) {
        if ((*readback)[i].element != requested[i].element) return std::nullopt;
        if (!(std::fabs((*readback)[i].scalar - requested[i].scalar) <= duckReadbackTolerance)) return std::nullopt;
    }
    return readback;
}

bool duckLevelIsOurs(const LevelList& current, const std::vector<LevelList>& ours) {
    for (std::size_t i = 0; i < current.size(); ++i) {
        bool found = false;
        for (const auto& l : ours)
            if (i < l.size() && l[i].element == current[i].element &&
                std::fabs(l[i].scalar - current[i].scalar) <= duckLevelTolerance)
                found = true;
        if (!found) return false;
    }
    return true;
}

bool duckRestoreOwed(const std::optional<LevelList>& current, const std::vector<LevelList>& ours, double seconds) {
    if (!current || std::isnan(seconds) || seconds < duckRestoreGrace) return true;
    if (current->empty() || ours.empty()) return true;
    bool sameLayout = false;
    for (const auto& l : ours) {
        if (l.size() != current->size()) continue;
        bool same = true;
        for (std::size_t i = 0; same && i < l.size(); ++i) same = l[i].element == (*current)[i].element;
        sameLayout = sameLayout || same;
    }
    if (!sameLayout) return true;
    return duckLevelIsOurs(*current, ours);
}

}  // namespace hushkeeper
