#pragma once
// The host's command lines: one JSON object per line, "command" names the variant.
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tapedeck {

struct Start {
    std::optional<std::string> deviceName;
    std::vector<std::string> deviceNames;
};
struct Stop {};
struct ListDevices {};
struct GetDeviceConfig {
    std::optional<std::string> deviceName;
};
struct StartLoopback {};
struct StopLoopback {};

using Command = std::variant<Start, Stop, ListDevices, GetDeviceConfig, StartLoopback, StopLoopback>;

// One input line (without its "\n"). Anything that is not exactly one well-formed command, including
// text that is not UTF-8, gives nullopt.
std::optional<Command> parseCommand(std::string_view line);

// Names of the ranked list a "start" asks for: "device_name" first, then "device_names" in order,
// skipping exact repeats.
std::vector<std::string> rankedNames(const Start& start);

}  // namespace tapedeck
