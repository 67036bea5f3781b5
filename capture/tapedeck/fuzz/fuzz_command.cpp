// Command lines from the host: any bytes must either parse into a command or be dropped, never crash.
#include "command.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    if (auto cmd = tapedeck::parseCommand(line)) {
        if (auto* start = std::get_if<tapedeck::Start>(&*cmd)) (void)tapedeck::rankedNames(*start);
    }
    return 0;
}
