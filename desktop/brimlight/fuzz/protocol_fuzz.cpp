// The host's command lines through every argument parser of the line protocol.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "LineProtocol.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto cmd = brimlight::splitCommandLine(text);
    if (!cmd) return 0;
    brimlight::parseFlag(cmd->argument);
    brimlight::parseLevels(cmd->argument);
    brimlight::parseIdleButtons(cmd->argument);
    brimlight::parseMenuRows(cmd->argument);
    brimlight::parseTipSegments(cmd->argument);
    if (auto p = brimlight::splitIdAndList(cmd->argument); p && p->second) brimlight::parseMenuRows(*p->second);
    brimlight::decodeIcon(cmd->argument);
    return 0;
}
