// The samples after a WAV header, read in blocks as the diarization windows read them: any file
// gives at most what its header counts and its bytes hold, in blocks of at most the size asked.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tavro/FuzzScratch.hpp"
#include "wav_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t block = 1 + data[0] % 97;
    const std::string path = tavro::fuzz::writeScratchFile("input.wav", data + 1, size - 1);
    if (path.empty()) return 0;
    try {
        whospoke::WavReader reader(path);
        const std::uint64_t available = reader.samplesAvailable();
        if (available > reader.sampleCount()) std::abort();
        std::vector<float> out;
        std::size_t before = 0;
        while (reader.readBlock(out, block)) {
            if (out.size() - before > block) std::abort();
            before = out.size();
        }
        if (out.size() > available) std::abort();
    } catch (const whospoke::WavError&) {
    }
    return 0;
}
