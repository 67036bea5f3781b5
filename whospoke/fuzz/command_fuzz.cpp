// The daemon's request reader on arbitrary lines: it answers or throws its parse error, nothing else.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "command.hpp"
#include "utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    if (whospoke::firstInvalidUtf8(line)) return 0;
    try {
        whospoke::parseCommand(whospoke::trimUnicodeSpace(line));
    } catch (const whospoke::CommandParseError&) {
    }
    return 0;
}
