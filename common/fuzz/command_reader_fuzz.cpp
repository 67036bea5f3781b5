// libFuzzer target: arbitrary bytes as a daemon's line input. Every line goes through the shared
// command reader, which either parses it within its bounds or refuses it; the nesting check must
// agree with the parse (a text it admits never makes the JSON library recurse past the bound).
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "tavro/CommandReader.hpp"
#include "tavro/LineReader.hpp"
#include "tavro/FuzzScratch.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const int fd = tavro::fuzz::inputDescriptor("lines", data, size);
    if (fd < 0) return 0;
    // A small line bound so that the too-long path is reached by short inputs as well.
    tavro::LineReader reader(fd, 4096);
    std::string line;
    for (;;) {
        const auto status = reader.next(line);
        if (status == tavro::LineReader::Status::end || status == tavro::LineReader::Status::readError) break;
        if (status == tavro::LineReader::Status::tooLong) {
            if (!line.empty()) std::abort();  // a dropped line hands nothing out
            continue;
        }
        if (line.size() > reader.maxLineBytes()) std::abort();
        nlohmann::json value;
        const auto refusal = tavro::parseCommand(line, value);
        if (!refusal && !tavro::nestingWithin(line)) std::abort();
        if (refusal) (void)tavro::describe(*refusal);
    }
    ::close(fd);
    // The whole input as one command frame body, which may hold line ends.
    nlohmann::json whole;
    (void)tavro::parseCommand(std::string_view(reinterpret_cast<const char*>(data), size), whole);
    return 0;
}
