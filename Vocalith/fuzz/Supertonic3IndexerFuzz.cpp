// Supertonic-3's unicode_indexer.json comes from the model hub: any bytes give a table of ids that
// encodes a text, or the engine's error naming the file. The input's parts (cut at 0x1E): the file
// and a text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "tavro/FuzzScratch.hpp"
#include "tts/supertonic3/Supertonic3UnicodeProcessor.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto parts = tavro::fuzz::splitParts(data, size, 2);
    const std::string path = tavro::fuzz::writeScratchFile("unicode_indexer.json", parts[0]);
    if (path.empty()) return 0;
    try {
        vocalith::Supertonic3UnicodeProcessor processor;
        processor.indexer = vocalith::Supertonic3UnicodeProcessor::readIndexer(path);
        const auto encoded = processor.encode({std::string(parts[1])}, {"en"});
        if (encoded.ids.size() != 1 || encoded.mask.size() != 1) std::abort();
    } catch (const std::runtime_error&) {
    }
    return 0;
}
