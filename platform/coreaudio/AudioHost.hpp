#pragma once
// The audio host: the devices the system has, its defaults, their formats, and input streams.
// One host talks to one audio server connection; a program that suspects the connection has gone bad
// drops its host and creates a fresh one.
#include "coreaudio/AudioDevice.hpp"
#include "coreaudio/AudioError.hpp"
#include "coreaudio/AudioFormat.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace coreaudio {

// Interleaved samples in the stream's configured format; always whole frames. Called on the audio
// system's own thread, which must never be blocked.
using InputDataCallback = std::function<void(std::span<const std::uint8_t> interleaved)>;
// The stream failed (its device went away, the server stopped, ...). Called at most once per stream.
using StreamErrorCallback = std::function<void(const std::string& description)>;

class InputStream {
public:
    // Stops delivery: no callback is running or will run once the destructor has returned.
    // Never destroy a stream from inside one of its own callbacks.
    virtual ~InputStream() = default;
    virtual void play() = 0;   // throws AudioError (StreamPlay)
    virtual void pause() = 0;  // throws AudioError (Operation)
};

class AudioHost {
public:
    virtual ~AudioHost() = default;

    // Every device, inputs then outputs, each group in the server's order. Throws AudioError.
    virtual std::vector<AudioDevice> devices() = 0;
    // The system's default microphone-like input / output; absent when there is none or no server.
    virtual std::optional<AudioDevice> defaultInputDevice() = 0;
    virtual std::optional<AudioDevice> defaultOutputDevice() = 0;
    // The device's own current format. Throws AudioError (ConfigUnavailable).
    virtual StreamConfig defaultInputConfig(const AudioDevice& device) = 0;
    virtual std::vector<SupportedConfigRange> supportedInputConfigs(const AudioDevice& device) = 0;
    // A stopped input stream on the device; play() starts it. Throws AudioError (StreamBuild).
    virtual std::unique_ptr<InputStream> buildInputStream(const AudioDevice& device, const StreamConfig& config,
                                                          InputDataCallback onData,
                                                          StreamErrorCallback onError) = 0;
};

// The host of the running system's audio server (PulseAudio, or PipeWire through its PulseAudio
// service). Never throws: without a server the host exists and its queries fail or come back empty.
std::unique_ptr<AudioHost> createSystemHost(const std::string& clientName);

}  // namespace coreaudio
