// The WAV reader on arbitrary files: it reads them or throws WavError.
#include <cstddef>
#include <cstdint>
#include <string>

#include "tavro/FuzzScratch.hpp"
#include "wav_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = tavro::fuzz::writeScratchFile("input.wav", data, size);
    if (path.empty()) return 0;
    try {
        whospoke::WavReader reader(path);
        reader.readAll();
    } catch (const whospoke::WavError&) {
    }
    return 0;
}
