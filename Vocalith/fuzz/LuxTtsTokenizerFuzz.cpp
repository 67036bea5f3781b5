// "tokens.txt" comes from the model hub: any bytes must load or throw LuxTtsError, and a table that
// loads must look up any phoneme string.
#include <cstdint>
#include <string>

#include "tavro/FuzzScratch.hpp"
#include "tts/luxtts/LuxTtsError.hpp"
#include "tts/luxtts/LuxTtsTokenizer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = tavro::fuzz::writeScratchFile("tokens.txt", data, size);
    if (path.empty()) return 0;
    try {
        const vocalith::LuxTtsTokenizer tokenizer(path);
        (void)tokenizer.tokenIds(std::string(reinterpret_cast<const char*>(data), size));
    } catch (const vocalith::LuxTtsError&) {
    }
    return 0;
}
