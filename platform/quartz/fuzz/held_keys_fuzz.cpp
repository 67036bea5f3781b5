// The held-key records of a folder are read back by the next process; any file there may be one:
// any bytes read as a record of keycodes in the X range, or as none.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "quartz/X11HeldKeys.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    quartz::x11::HeldKeyRecord record;
    if (!quartz::x11::parseHeldKeyRecord(std::string(reinterpret_cast<const char*>(data), size), record)) return 0;
    if (record.pid <= 0) std::abort();
    for (const auto kc : record.held)
        if (kc < 8) std::abort();
    for (const auto& [kc, sym] : record.mapped)
        if (kc < 8) std::abort();
    return 0;
}
