#pragma once
// The audio host backed by a PulseAudio server (also PipeWire's PulseAudio service).
// Inputs are the server's sources (monitors of outputs are marked), outputs its sinks.
#include "coreaudio/AudioHost.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace coreaudio {
namespace pulse { class PulseConnection; }

// What changed on the server; query the host for the new state.
struct DeviceChange {
    enum class What { Input, Output, RecordingClient, Server };
    enum class Kind { Added, Changed, Removed };
    What what = What::Server;
    Kind kind = Kind::Changed;
    std::uint32_t index = 0;  // AudioDevice::index or RecordingClient::index
};

// A device's level: the average of its channels as a fraction of normal (1.0 = 100 %, may exceed 1).
struct VolumeState {
    float volume = 1.0f;
    bool muted = false;
};

// Ends its notices when destroyed: no callback runs once the destructor has returned.
class ChangeSubscription {
public:
    ChangeSubscription(std::shared_ptr<pulse::PulseConnection> connection, int id);
    ~ChangeSubscription();
    ChangeSubscription(const ChangeSubscription&) = delete;
    ChangeSubscription& operator=(const ChangeSubscription&) = delete;

private:
    std::shared_ptr<pulse::PulseConnection> connection_;
    int id_;
};

// A client recording from an input (a server "source output").
struct RecordingClient {
    std::uint32_t index = 0;
    std::uint32_t deviceIndex = 0;       // AudioDevice::index of the input it records from
    std::optional<pid_t> processId;      // as the client declared it
    std::string applicationName;
};

class PulseAudioHost final : public AudioHost {
public:
    explicit PulseAudioHost(const std::string& clientName);
    ~PulseAudioHost() override;

    // False when no server answered; queries then fail with ServerUnavailable.
    bool connected() const;
    // Why the connection is not up (or the server's last error when it is).
    std::string lastError() const;

    std::vector<AudioDevice> devices() override;
    std::optional<AudioDevice> defaultInputDevice() override;
    std::optional<AudioDevice> defaultOutputDevice() override;
    StreamConfig defaultInputConfig(const AudioDevice& device) override;
    std::vector<SupportedConfigRange> supportedInputConfigs(const AudioDevice& device) override;
    std::unique_ptr<InputStream> buildInputStream(const AudioDevice& device, const StreamConfig& config,
                                                  InputDataCallback onData,
                                                  StreamErrorCallback onError) override;

    // Every client currently recording from any input. Throws AudioError.
    std::vector<RecordingClient> recordingClients();

    // Level and mute of an input or output. Throw AudioError (DeviceNotFound when it is gone).
    VolumeState volume(const AudioDevice& device);
    void setVolume(const AudioDevice& device, float volume);  // every channel to the same level
    void setMuted(const AudioDevice& device, bool muted);
    // Per-channel levels, channel 0 first, as fractions of normal. Setting one channel keeps the others.
    // Throw AudioError like volume().
    std::vector<float> channelVolumes(const AudioDevice& device);
    void setChannelVolume(const AudioDevice& device, unsigned channel, float volume);

    // Notices of inputs, outputs, recording clients and server defaults changing, on the audio event
    // thread. The callback must return quickly and must not query the host (hand the notice to
    // another thread for that). Throws AudioError without a server.
    std::unique_ptr<ChangeSubscription> subscribe(std::function<void(const DeviceChange&)> onChange);

    // For further operations inside this layer.
    const std::shared_ptr<pulse::PulseConnection>& connection() const { return connection_; }

private:
    std::shared_ptr<pulse::PulseConnection> connection_;
};

}  // namespace coreaudio
