// The engine's audio file reader on arbitrary files: samples at the model's rate or AudioIOError.
#include <cstddef>
#include <cstdint>
#include <string>

#include "AudioInput.hpp"
#include "tavro/FuzzScratch.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = tavro::fuzz::writeScratchFile("input.wav", data, size);
    if (path.empty()) return 0;
    try {
        (void)wordloom::readAudioFile(path, 16000);
    } catch (const wordloom::AudioIOError&) {
    }
    return 0;
}
