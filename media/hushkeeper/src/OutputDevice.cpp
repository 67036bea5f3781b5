#include "OutputDevice.hpp"

#include "Constants.hpp"

#include "coreaudio/PulseAudioHost.hpp"

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace hushkeeper {
namespace {

// Our ids are the server's sink index plus one, so that 0 stays "no device".

// The connection to the audio server, made again whenever the server went away (or was not up yet)
// and a caller needs it. Change observers are carried over to every new connection.
class HushHostKeeper {
public:
    std::shared_ptr<coreaudio::PulseAudioHost> get() {
        std::vector<std::function<void()>> notify;
        std::shared_ptr<coreaudio::PulseAudioHost> h;
        {
            std::lock_guard lock(mutex_);
            if (!host_ || !host_->connected()) {
                const bool hadOne = host_ != nullptr;
                auto fresh = std::make_shared<coreaudio::PulseAudioHost>("hushkeeper");
                if (fresh->connected() || !host_) {
                    subscriptions_.clear();
                    host_ = std::move(fresh);
                    for (auto& [id, o] : observers_) subscribeLocked(id, o);
                    // Defaults and devices may differ on a server that came back.
                    if (hadOne && host_->connected())
                        for (auto& [id, o] : observers_) notify.push_back(o);
                }
            }
            h = host_;
        }
        for (auto& n : notify) n();
        return h;
    }

    int observe(std::function<void()> changed) {
        (void)get();
        std::lock_guard lock(mutex_);
        const int id = next_++;
        observers_.emplace(id, std::move(changed));
        subscribeLocked(id, observers_.at(id));
        return id;
    }

    void forget(int id) {
        std::unique_ptr<coreaudio::ChangeSubscription> sub;
        std::lock_guard lock(mutex_);
        observers_.erase(id);
        if (auto it = subscriptions_.find(id); it != subscriptions_.end()) {
            sub = std::move(it->second);
            subscriptions_.erase(it);
        }
    }

private:
    void subscribeLocked(int id, const std::function<void()>& changed) {
        if (!host_ || !host_->connected()) return;
        try {
            subscriptions_[id] = host_->subscribe([changed](const coreaudio::DeviceChange& c) {
                using W = coreaudio::DeviceChange::What;
                // A new default, or an output that appeared (one we are owed may have come back).
                if (c.what == W::Server || (c.what == W::Output && c.kind == coreaudio::DeviceChange::Kind::Added))
                    changed();
            });
        } catch (const std::exception&) {
        }
    }

    std::mutex mutex_;
    std::shared_ptr<coreaudio::PulseAudioHost> host_;
    std::map<int, std::function<void()>> observers_;
    std::map<int, std::unique_ptr<coreaudio::ChangeSubscription>> subscriptions_;
    int next_ = 1;
};

HushHostKeeper& hostKeeper() {
    static HushHostKeeper keeper;
    return keeper;
}

// Devices are found again by index on every call.
coreaudio::PulseAudioHost& host() {
    // Callers hold no reference across calls: keep the one handed out alive until the next.
    thread_local std::shared_ptr<coreaudio::PulseAudioHost> held;
    held = hostKeeper().get();
    return *held;
}

std::optional<coreaudio::AudioDevice> deviceOf(std::uint32_t id) {
    try {
        for (auto& d : host().devices())
            if (d.direction == coreaudio::AudioDevice::Direction::Output && d.index + 1 == id) return d;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

float clamp01(float v) { return !(v > 0) ? 0.0f : (v > 1 ? 1.0f : v); }
// A level of a level list: as it is, but never below 0 (NaN too).
float clampLevel(float v) { return !(v > 0) ? 0.0f : v; }

}  // namespace

std::optional<OutputDevice> OutputDevice::current() {
    try {
        const auto d = host().defaultOutputDevice();
        if (!d) return std::nullopt;
        return OutputDevice{d->index + 1};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<OutputDevice> OutputDevice::withUID(const std::string& uid) {
    try {
        for (auto& d : host().devices())
            if (d.direction == coreaudio::AudioDevice::Direction::Output && d.uid == uid)
                return OutputDevice{d.index + 1};
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

std::shared_ptr<void> OutputDevice::observeDefaultChanges(std::function<void()> changed) {
    const int id = hostKeeper().observe(std::move(changed));
    return std::shared_ptr<void>(nullptr, [id](void*) { hostKeeper().forget(id); });
}

bool OutputDevice::serverAvailable() {
    try {
        return hostKeeper().get()->connected();
    } catch (const std::exception&) {
        return false;
    }
}

std::optional<std::string> OutputDevice::uid() const {
    const auto d = deviceOf(id);
    if (!d) return std::nullopt;
    return d->uid;
}

bool OutputDevice::isAudible() const {
    const auto d = deviceOf(id);
    return d && d->running;
}

std::vector<std::uint32_t> OutputDevice::elements(Property property) const {
    const auto d = deviceOf(id);
    if (!d) return {};
    // The server mutes a device as a whole; its volume is per channel.
    if (property == Property::mute) return {0};
    std::size_t channels = 0;
    try {
        channels = host().channelVolumes(*d).size();
    } catch (const std::exception&) {
        return {};
    }
    // Every channel, not only a stereo pair: a duck must lower centre, LFE and rears as well.
    std::vector<std::uint32_t> out;
    for (std::uint32_t e = 1; e <= channels; ++e) out.push_back(e);
    return out;
}

bool OutputDevice::canMute() const { return !elements(Property::mute).empty(); }
bool OutputDevice::canSetVolume() const { return !elements(Property::volume).empty(); }

std::optional<bool> OutputDevice::isMuted() const {
    const auto d = deviceOf(id);
    if (!d) return std::nullopt;
    try {
        return host().volume(*d).muted;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<float> OutputDevice::volume() const {
    const auto snap = volumeSnapshot();
    if (!snap) return std::nullopt;
    return snap->front().scalar;
}

std::optional<LevelList> OutputDevice::volumeSnapshot() const {
    const auto d = deviceOf(id);
    if (!d) return std::nullopt;
    const auto els = elements(Property::volume);
    if (els.empty()) return std::nullopt;
    try {
        const auto values = host().channelVolumes(*d);
        LevelList out;
        for (auto e : els) {
            if (e == 0 || e > values.size()) return std::nullopt;
            out.push_back({e, values[e - 1]});
        }
        return out;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool OutputDevice::setMuted(bool muted) const {
    const auto d = deviceOf(id);
    if (!d) return false;
    try {
        host().setMuted(*d, muted);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool OutputDevice::writeVolume(std::uint32_t element, float level) const {
    const auto d = deviceOf(id);
    if (!d || element == 0) return false;
    try {
        host().setChannelVolume(*d, element - 1, clampLevel(level));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool OutputDevice::setVolume(float value) const {
    const auto els = elements(Property::volume);
    if (els.empty()) return false;
    for (auto e : els)
        if (!writeVolume(e, clamp01(value))) return false;
    return true;
}

bool OutputDevice::apply(const LevelList& levels) const {
    if (levels.empty()) return false;
    for (const auto& l : levels)
        if (!writeVolume(l.element, l.scalar)) return false;
    return true;
}

bool OutputDevice::ramp(const LevelList& from, const LevelList& to) const {
    bool sameLayout = from.size() == to.size();
    for (std::size_t i = 0; sameLayout && i < from.size(); ++i) sameLayout = from[i].element == to[i].element;
    if (sameLayout) {
        for (int k = 1; k < duckRampSteps; ++k) {
            const float f = static_cast<float>(k) / static_cast<float>(duckRampSteps);
            bool ok = true;
            for (std::size_t i = 0; ok && i < to.size(); ++i)
                ok = writeVolume(to[i].element, from[i].scalar + f * (to[i].scalar - from[i].scalar));
            if (!ok) break;
            std::this_thread::sleep_for(std::chrono::microseconds(duckRampStepInterval));
        }
    }
    return apply(to);
}

}  // namespace hushkeeper
