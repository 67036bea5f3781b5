#pragma once
// Failures of the audio device layer; what() is the text to show.
#include <stdexcept>
#include <string>

namespace coreaudio {

class AudioError : public std::runtime_error {
public:
    enum class Kind {
        ServerUnavailable,  // no audio server could be reached
        DeviceNotFound,     // the device is gone or never existed
        ConfigUnavailable,  // the device's configuration could not be read
        StreamBuild,        // an input stream could not be created
        StreamPlay,         // the stream could not be started
        Operation,          // any other request the server refused
    };
    AudioError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

}  // namespace coreaudio
