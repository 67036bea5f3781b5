#include "coreaudio/FakeAudioHost.hpp"

#include <algorithm>

namespace coreaudio {

struct FakeAudioSystem::StreamState {
    std::mutex mutex;  // held while a callback runs, so destruction waits for it
    std::string uid;
    InputDataCallback onData;
    StreamErrorCallback onError;
    bool playing = false;
    bool errorSent = false;
};

class FakeInputStream final : public InputStream {
public:
    FakeInputStream(std::shared_ptr<FakeAudioSystem> system, std::shared_ptr<FakeAudioSystem::StreamState> state)
        : system_(std::move(system)), state_(std::move(state)) {}

    ~FakeInputStream() override {
        InputDataCallback data;
        StreamErrorCallback err;
        {
            std::lock_guard lock(state_->mutex);
            state_->playing = false;
            data = std::move(state_->onData);
            err = std::move(state_->onError);
            state_->onData = nullptr;
            state_->onError = nullptr;
        }
        std::lock_guard lock(system_->mutex_);
        auto& v = system_->streams_;
        v.erase(std::remove_if(v.begin(), v.end(),
                               [&](const auto& w) { return w.expired() || w.lock() == state_; }),
                v.end());
    }

    void play() override {
        std::vector<std::vector<std::uint8_t>> first;
        {
            std::lock_guard lock(system_->mutex_);
            auto it = std::find_if(system_->devices_.begin(), system_->devices_.end(),
                                   [&](const FakeDevice& d) { return d.device.uid == state_->uid; });
            if (it == system_->devices_.end()) throw AudioError(AudioError::Kind::StreamPlay, "device is gone");
            if (it->failPlay) throw AudioError(AudioError::Kind::StreamPlay, "device refused to start");
            first = it->deliverOnPlay;
        }
        std::lock_guard lock(state_->mutex);
        state_->playing = true;
        for (auto& b : first) {
            if (state_->onData) state_->onData(b);
        }
    }

    void pause() override {
        std::lock_guard lock(state_->mutex);
        state_->playing = false;
    }

private:
    std::shared_ptr<FakeAudioSystem> system_;
    std::shared_ptr<FakeAudioSystem::StreamState> state_;
};

class FakeAudioHost final : public AudioHost {
public:
    explicit FakeAudioHost(std::shared_ptr<FakeAudioSystem> system) : system_(std::move(system)) {}

    std::vector<AudioDevice> devices() override {
        std::lock_guard lock(system_->mutex_);
        if (system_->enumerationError_) throw AudioError(AudioError::Kind::Operation, *system_->enumerationError_);
        std::vector<AudioDevice> out;
        for (auto& d : system_->devices_) out.push_back(d.device);
        return out;
    }

    std::optional<AudioDevice> defaultInputDevice() override { return byUid(system_->defaultInput_); }
    std::optional<AudioDevice> defaultOutputDevice() override { return byUid(system_->defaultOutput_); }

    StreamConfig defaultInputConfig(const AudioDevice& device) override {
        std::lock_guard lock(system_->mutex_);
        const FakeDevice* d = find(device.uid);
        if (!d || !d->defaultConfig) throw AudioError(AudioError::Kind::ConfigUnavailable, "no configuration");
        return *d->defaultConfig;
    }

    std::vector<SupportedConfigRange> supportedInputConfigs(const AudioDevice& device) override {
        std::lock_guard lock(system_->mutex_);
        const FakeDevice* d = find(device.uid);
        if (!d) throw AudioError(AudioError::Kind::ConfigUnavailable, "device is gone");
        if (!d->ranges.empty()) return d->ranges;
        if (!d->defaultConfig) throw AudioError(AudioError::Kind::ConfigUnavailable, "no configuration");
        const auto& c = *d->defaultConfig;
        return {SupportedConfigRange{c.channels, c.sampleRate, c.sampleRate, c.format}};
    }

    std::unique_ptr<InputStream> buildInputStream(const AudioDevice& device, const StreamConfig&,
                                                  InputDataCallback onData, StreamErrorCallback onError) override {
        std::lock_guard lock(system_->mutex_);
        const FakeDevice* d = find(device.uid);
        if (!d) throw AudioError(AudioError::Kind::StreamBuild, "device is gone");
        if (d->failBuild) throw AudioError(AudioError::Kind::StreamBuild, "device refused the stream");
        auto state = std::make_shared<FakeAudioSystem::StreamState>();
        state->uid = device.uid;
        state->onData = std::move(onData);
        state->onError = std::move(onError);
        system_->streams_.push_back(state);
        system_->builtOn_.push_back(device.uid);
        return std::make_unique<FakeInputStream>(system_, state);
    }

private:
    const FakeDevice* find(const std::string& uid) const {
        for (auto& d : system_->devices_) {
            if (d.device.uid == uid) return &d;
        }
        return nullptr;
    }

    std::optional<AudioDevice> byUid(const std::optional<std::string>& uid) {
        std::lock_guard lock(system_->mutex_);
        if (!uid) return std::nullopt;
        const FakeDevice* d = find(*uid);
        if (!d) return std::nullopt;
        return d->device;
    }

    std::shared_ptr<FakeAudioSystem> system_;
};

std::unique_ptr<AudioHost> FakeAudioSystem::makeHost() {
    {
        std::lock_guard lock(mutex_);
        ++hostsCreated_;
    }
    return std::make_unique<FakeAudioHost>(shared_from_this());
}

void FakeAudioSystem::addDevice(FakeDevice device) {
    std::lock_guard lock(mutex_);
    devices_.push_back(std::move(device));
}

void FakeAudioSystem::removeDevice(const std::string& uid) {
    failStreams(uid, "device removed");
    std::lock_guard lock(mutex_);
    devices_.erase(std::remove_if(devices_.begin(), devices_.end(),
                                  [&](const FakeDevice& d) { return d.device.uid == uid; }),
                   devices_.end());
}

void FakeAudioSystem::updateDevice(const std::string& uid, const std::function<void(FakeDevice&)>& change) {
    std::lock_guard lock(mutex_);
    for (auto& d : devices_) {
        if (d.device.uid == uid) change(d);
    }
}

void FakeAudioSystem::setDefaultInput(std::optional<std::string> uid) {
    std::lock_guard lock(mutex_);
    defaultInput_ = std::move(uid);
}

void FakeAudioSystem::setDefaultOutput(std::optional<std::string> uid) {
    std::lock_guard lock(mutex_);
    defaultOutput_ = std::move(uid);
}

void FakeAudioSystem::setEnumerationError(std::optional<std::string> message) {
    std::lock_guard lock(mutex_);
    enumerationError_ = std::move(message);
}

namespace {
template <class F>
std::size_t forStreams(std::mutex& mutex, std::vector<std::weak_ptr<FakeAudioSystem::StreamState>>& streams,
                       const std::string& uid, F&& action) {
    std::vector<std::shared_ptr<FakeAudioSystem::StreamState>> targets;
    {
        std::lock_guard lock(mutex);
        for (auto& weak : streams) {
            if (auto stream = weak.lock(); stream && stream->uid == uid) targets.push_back(stream);
        }
    }
    std::size_t matched = 0;
    for (auto& stream : targets) {
        std::lock_guard lock(stream->mutex);
        if (action(*stream)) ++matched;
    }
    return matched;
}
}  // namespace

std::size_t FakeAudioSystem::deliver(const std::string& uid, std::span<const std::uint8_t> interleaved) {
    return forStreams(mutex_, streams_, uid, [&](StreamState& s) {
        if (!s.playing || !s.onData) return false;
        s.onData(interleaved);
        return true;
    });
}

void FakeAudioSystem::failStreams(const std::string& uid, const std::string& description) {
    forStreams(mutex_, streams_, uid, [&](StreamState& s) {
        if (s.errorSent || !s.onError) return false;
        s.errorSent = true;
        s.playing = false;  // the system pauses a failed stream
        s.onError(description);
        return true;
    });
}

std::size_t FakeAudioSystem::hostsCreated() const {
    std::lock_guard lock(mutex_);
    return hostsCreated_;
}

std::size_t FakeAudioSystem::openStreams() const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(streams_.begin(), streams_.end(), [](const auto& w) { return !w.expired(); }));
}

std::vector<std::string> FakeAudioSystem::builtOn() const {
    std::lock_guard lock(mutex_);
    return builtOn_;
}

}  // namespace coreaudio
