#include "command.hpp"
#include "tavro/Trim.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>

namespace tapedeck {

namespace {

using json = nlohmann::json;

struct DuplicateKey {};

// An optional key holding a string or null; any other type rejects the command.
bool optionalName(const json& obj, const char* key, std::optional<std::string>& out) {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

}  // namespace

std::optional<Command> parseCommand(std::string_view line) {
    line = tavro::trimmedAscii(line);
    if (line.empty()) return std::nullopt;

    // A repeated key in the command object rejects the line (the library would keep the last one).
    std::vector<std::set<std::string>> seen;
    auto onEvent = [&](int depth, json::parse_event_t event, json& parsed) {
        switch (event) {
            case json::parse_event_t::object_start: seen.emplace_back(); break;
            case json::parse_event_t::object_end:
                if (!seen.empty()) seen.pop_back();
                break;
            case json::parse_event_t::key:
                if (depth == 1 && !seen.empty() && !seen.back().insert(parsed.get<std::string>()).second) {
                    throw DuplicateKey{};
                }
                break;
            default: break;
        }
        return true;
    };

    json request;
    try {
        request = json::parse(line.begin(), line.end(), onEvent);
    } catch (const DuplicateKey&) {
        return std::nullopt;
    } catch (const json::exception&) {
        return std::nullopt;
    }
    if (!request.is_object()) return std::nullopt;
    auto cmd = request.find("command");
    if (cmd == request.end() || !cmd->is_string()) return std::nullopt;
    const std::string& name = cmd->get_ref<const std::string&>();

    if (name == "start") {
        Start start;
        if (!optionalName(request, "device_name", start.deviceName)) return std::nullopt;
        if (auto it = request.find("device_names"); it != request.end()) {
            if (!it->is_array()) return std::nullopt;
            for (const auto& deviceName : *it) {
                if (!deviceName.is_string()) return std::nullopt;
                start.deviceNames.push_back(deviceName.get<std::string>());
            }
        }
        return start;
    }
    if (name == "stop") return Stop{};
    if (name == "list-devices") return ListDevices{};
    if (name == "get-device-config") {
        GetDeviceConfig config;
        if (!optionalName(request, "device_name", config.deviceName)) return std::nullopt;
        return config;
    }
    if (name == "start-loopback") return StartLoopback{};
    if (name == "stop-loopback") return StopLoopback{};
    return std::nullopt;
}

std::vector<std::string> rankedNames(const Start& start) {
    std::vector<std::string> out;
    if (start.deviceName) out.push_back(*start.deviceName);
    for (const auto& n : start.deviceNames) {
        if (std::find(out.begin(), out.end(), n) == out.end()) out.push_back(n);
    }
    return out;
}

}  // namespace tapedeck
