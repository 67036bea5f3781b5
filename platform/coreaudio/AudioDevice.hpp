#pragma once
// One audio device as the server reports it.
#include <cstdint>
#include <optional>
#include <string>

namespace coreaudio {

struct AudioDevice {
    enum class Direction { Input, Output };

    std::uint32_t index = 0;        // server's object index, valid while the device exists
    std::string uid;                // stable identifier (the server's device name)
    std::optional<std::string> name;  // human-readable name; absent when it cannot be read
    Direction direction = Direction::Input;
    // An input that carries what an output plays (system audio), not a microphone.
    bool isMonitor = false;
    std::string monitorOfUid;       // the output it mirrors, when isMonitor
    // Some client is recording from it (input) or playing to it (output) right now.
    bool running = false;

    // Microphone-like input: what recorders list and choose from.
    bool supportsInput() const { return direction == Direction::Input && !isMonitor; }
    bool supportsOutput() const { return direction == Direction::Output; }
};

}  // namespace coreaudio
