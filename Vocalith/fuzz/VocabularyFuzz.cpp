// Vocabulary files come from the model folder: any bytes must give a tokenizer or a
// TokenizerError, and decoding and script checks of whatever pieces it holds must not fail.
#include <cstdint>
#include <string>
#include <vector>

#include "asr/TokenLanguageFilter.hpp"
#include "asr/Tokenizer.hpp"
#include "tavro/FuzzScratch.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = tavro::fuzz::writeScratchFile("vocab.json", data, size);
    if (path.empty()) return 0;
    try {
        vocalith::Tokenizer tokenizer(path);
        std::vector<int> ids;
        for (const auto& [id, piece] : tokenizer.vocabulary()) {
            ids.push_back(id);
            (void)vocalith::TokenLanguageFilter::matches(piece, vocalith::Script::cyrillic);
        }
        (void)tokenizer.decode(ids);
    } catch (const vocalith::TokenizerError&) {
    }
    return 0;
}
