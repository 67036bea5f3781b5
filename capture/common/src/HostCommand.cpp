#include "capture/HostCommand.hpp"

#include <nlohmann/json.hpp>

#include "tavro/CommandReader.hpp"

namespace capture {

HostCommand readHostCommand(std::string_view line) {
    HostCommand out;
    nlohmann::json j;
    if (const auto refused = tavro::parseCommand(line, j)) {
        if (*refused != tavro::CommandRefusal::notJson) out.refusal = tavro::describe(*refused);
        return out;
    }
    if (!j.is_object()) return out;
    const auto it = j.find("command");
    if (it != j.end() && it->is_string()) out.name = it->get<std::string>();
    return out;
}

}  // namespace capture
