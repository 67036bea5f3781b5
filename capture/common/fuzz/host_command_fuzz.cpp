// The command lines loopgrab and voicetap read from their host: any bytes give a command, a
// refusal or nothing, within the reader's bounds, never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "capture/HostCommand.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto read = capture::readHostCommand(std::string_view(reinterpret_cast<const char*>(data), size));
    if (read.name && !read.refusal.empty()) __builtin_trap();
    return 0;
}
