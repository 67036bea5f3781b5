// Duck marker files from an earlier run: any bytes parse into entries or nothing, never crash.
#include "DuckMarker.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)hushkeeper::parseDuckMarker(std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}
