#pragma once
// The audio host backed by a PulseAudio server (also PipeWire's PulseAudio service).
// Inputs are the server's sources (monitors of outputs are marked), outputs its sinks.
#include "coreaudio/AudioHost.hpp"

#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace coreaudio {
namespace pulse { class PulseConnection; }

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

    // For further operations inside this layer.
    const std::shared_ptr<pulse::PulseConnection>& connection() const { return connection_; }

private:
    std::shared_ptr<pulse::PulseConnection> connection_;
};

}  // namespace coreaudio
