#pragma once
// Where an output device plays: its transport and, for built-in outputs, the selected data source
// (speaker or headphones). Read from the output's properties and its active port.
#include "coreaudio/AudioDevice.hpp"

#include <map>
#include <optional>
#include <string>

namespace coreaudio {

class PulseAudioHost;

enum class TransportType { Unknown, BuiltIn, Bluetooth, BluetoothLE, Virtual, USB, HDMI, FireWire, Network };
enum class DataSource { InternalSpeaker, Headphones, Other };

struct OutputRouteInfo {
    TransportType transport = TransportType::Unknown;
    std::optional<DataSource> dataSource;  // absent when the output has no selectable source
};

struct OutputProperties {
    std::map<std::string, std::string> properties;
    std::optional<std::string> activePort;  // port name
    int activePortType = 0;                 // the server's port type code, 0 when unknown
};

// The translation itself, from what the server reports.
OutputRouteInfo routeFromProperties(const OutputProperties& output);

// Reads the output's route; a filter output (an effect in front of a real device) reports its master's.
// Absent when the output cannot be read.
std::optional<OutputRouteInfo> outputRoute(PulseAudioHost& host, const AudioDevice& output);

}  // namespace coreaudio
