#pragma once
// A scripted audio system for tests: devices with fixed configurations, start failures, buffers the test
// delivers when it wants, stream errors and device removal. Every host made from one system shares its
// state, so a program that rebuilds its host keeps seeing the same devices.
#include "coreaudio/AudioHost.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace coreaudio {

struct FakeDevice {
    AudioDevice device;                        // uid must be unique
    std::optional<StreamConfig> defaultConfig; // absent: reading it fails
    std::vector<SupportedConfigRange> ranges;  // empty: one range from defaultConfig
    bool failBuild = false;
    bool failPlay = false;
    // Delivered on the caller's thread from inside play(), so the first audio is there at once.
    std::vector<std::vector<std::uint8_t>> deliverOnPlay;
};

class FakeAudioSystem : public std::enable_shared_from_this<FakeAudioSystem> {
public:
    static std::shared_ptr<FakeAudioSystem> create() { return std::shared_ptr<FakeAudioSystem>(new FakeAudioSystem); }

    std::unique_ptr<AudioHost> makeHost();

    void addDevice(FakeDevice device);
    // Removes the device; its streams get the error callback first, as a real unplug does.
    void removeDevice(const std::string& uid);
    void updateDevice(const std::string& uid, const std::function<void(FakeDevice&)>& change);
    void setDefaultInput(std::optional<std::string> uid);
    void setDefaultOutput(std::optional<std::string> uid);
    void setEnumerationError(std::optional<std::string> message);

    // Hands a buffer to every playing stream on the device (on the caller's thread); returns how many.
    std::size_t deliver(const std::string& uid, std::span<const std::uint8_t> interleaved);
    void failStreams(const std::string& uid, const std::string& description);

    std::size_t hostsCreated() const;
    std::size_t openStreams() const;
    std::vector<std::string> builtOn() const;  // device uid of every successful build, in order

    struct StreamState;  // internal

private:
    FakeAudioSystem() = default;
    friend class FakeAudioHost;
    friend class FakeInputStream;

    mutable std::mutex mutex_;
    std::vector<FakeDevice> devices_;
    std::optional<std::string> defaultInput_;
    std::optional<std::string> defaultOutput_;
    std::optional<std::string> enumerationError_;
    std::size_t hostsCreated_ = 0;
    std::vector<std::string> builtOn_;
    std::vector<std::weak_ptr<StreamState>> streams_;
};

}  // namespace coreaudio
