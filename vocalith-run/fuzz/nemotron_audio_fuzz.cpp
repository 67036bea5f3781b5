// The Nemotron file path's audio reader on arbitrary files: 16 kHz mono samples or a thrown error.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "NemotronHolder.hpp"
#include "avfoundation/AVError.hpp"
#include "tavro/FuzzScratch.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = tavro::fuzz::writeScratchFile("input.wav", data, size);
    if (path.empty()) return 0;
    try {
        (void)vocalith_run::nemotronLoadMono16k(path);
    } catch (const platform::avfoundation::AVError&) {
    } catch (const std::runtime_error&) {
    }
    return 0;
}
