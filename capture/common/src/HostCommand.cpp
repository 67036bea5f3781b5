#include "capture/HostCommand.hpp"

#include <nlohmann/json.hpp>

#include "tavro/CommandReader.hpp"
#include "tavro/LineReader.hpp"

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

void handleHostCommand(std::string_view line, const HostCommandHandlers& handlers) {
    // Through the shared command reader: a line too long or too deep is said and skipped.
    const auto read = readHostCommand(line);
    if (!read.refusal.empty()) handlers.log("ignored a " + read.refusal);
    if (!read.name) return;
    if (*read.name == handlers.start) handlers.onStart();
    else if (*read.name == handlers.stop) handlers.onStop();
}

void serveHostCommands(int fd, const HostCommandHandlers& handlers) {
    tavro::readLines(
        fd,
        [&](std::string_view line) {
            handleHostCommand(line, handlers);
            return true;
        },
        [&] { handlers.log(tavro::kDroppedLineMessage); });
}

}  // namespace capture
