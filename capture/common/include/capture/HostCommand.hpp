#pragma once
// The command a capture program's host sends on a line: a JSON object whose "command" is a string
// ({"command":"start-loopback"}). The line goes through the shared command reader, so its length
// and nesting are bounded before the JSON library sees it.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace capture {

struct HostCommand {
    std::optional<std::string> name;  // the command, when the line holds one
    std::string refusal;              // why the reader refused the line (too long, too deep); else empty
};

// Anything else (not JSON, not an object, no string "command") gives neither a name nor a refusal:
// such lines are ignored.
HostCommand readHostCommand(std::string_view line);

// What a capture program does on its host's start and stop commands.
struct HostCommandHandlers {
    std::string_view start;  // "start-mic", "start-loopback"
    std::string_view stop;
    std::function<void()> onStart;
    std::function<void()> onStop;
    std::function<void(const std::string&)> log;  // the program's standard-error line
};

// One line: a refusal is logged, the start or stop command runs its handler, anything else is ignored.
void handleHostCommand(std::string_view line, const HostCommandHandlers& handlers);
// Handles the host's lines from `fd` until it closes; a line past the length bound is logged and dropped.
void serveHostCommands(int fd, const HostCommandHandlers& handlers);

}  // namespace capture
