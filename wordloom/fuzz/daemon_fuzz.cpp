// The daemon's frame stream on arbitrary bytes, over an engine whose decoding is scripted: every
// command gets a reply or an error line, nothing ends the daemon but "quit" or the end of input.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "Daemon.hpp"
#include "ScriptedEngine.hpp"
#include "tavro/FuzzScratch.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // File jobs open the path they name; keep them off device and kernel files that never end.
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    for (const char* dir : {"/dev", "/proc", "/sys"})
        if (bytes.find(dir) != std::string_view::npos) return 0;
    const int fd = tavro::fuzz::inputDescriptor("frames", data, size);
    if (fd < 0) return 0;
    static wordloom::testing::ScriptedEngine engine;
    {
        // The daemon serialises its replies itself (an id keeps its text as received): every line
        // must be a JSON object.
        wordloom::Daemon daemon(engine, [](const std::string& line) {
            if (line.empty() || line.front() != '{' || !nlohmann::json::accept(line)) std::abort();
        });
        (void)daemon.serve(fd);
    }
    ::close(fd);
    return 0;
}
