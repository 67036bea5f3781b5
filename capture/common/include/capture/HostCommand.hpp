#pragma once
// The command a capture program's host sends on a line: a JSON object whose "command" is a string
// ({"command":"start-loopback"}). The line goes through the shared command reader, so its length
// and nesting are bounded before the JSON library sees it.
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

}  // namespace capture
