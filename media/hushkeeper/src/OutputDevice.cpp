#include "OutputDevice.hpp"

#include "Constants.hpp"

#include "coreaudio/PulseAudioHost.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

namespace hushkeeper {
namespace {

// Our ids are the server's sink index plus one, so that 0 stays "no device".

// One connection for the process; devices are found again by index on every call.
coreaudio::PulseAudioHost& host() {
    static coreaudio::PulseAudioHost h("hushkeeper");
    return h;
}

std::optional<coreaudio::AudioDevice> deviceOf(std::uint32_t id) {
    try {
        for (auto& d : host().devices())
            if (d.direction == coreaudio::AudioDevice::Direction::Output && d.index + 1 == id) return d;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

float clamp01(float v) { return v <= 0 ? 0.0f : (v > 1 ? 1.0f : v); }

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
    try {
        return host().subscribe([cb = std::move(changed)](const coreaudio::DeviceChange& c) {
            if (c.what == coreaudio::DeviceChange::What::Server) cb();
        });
    } catch (const std::exception&) {
        return nullptr;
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
    std::vector<std::uint32_t> out;
    for (std::uint32_t e : {1u, 2u})
        if (e <= channels) out.push_back(e);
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

bool OutputDevice::writeVolume(std::uint32_t element, float value) const {
    const auto d = deviceOf(id);
    if (!d || element == 0) return false;
    try {
        host().setChannelVolume(*d, element - 1, clamp01(value));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool OutputDevice::setVolume(float value) const {
    const auto els = elements(Property::volume);
    if (els.empty()) return false;
    for (auto e : els)
        if (!writeVolume(e, value)) return false;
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
