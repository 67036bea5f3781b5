// The model folder's text files on arbitrary bytes: config.json decodes or throws
// ConfigDecodingError (and a decoded one validates either way), vocab.json gives a tokenizer or
// its runtime_error, and a tokenizer decodes every id it holds.
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "CohereTokenizer.hpp"
#include "CohereTranscribeConfig.hpp"
#include "tavro/FuzzScratch.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const auto config = wordloom::CohereTranscribeConfig::decode(std::span<const std::uint8_t>(data, size));
        (void)config.validate();
    } catch (const wordloom::ConfigDecodingError&) {
    }
    const std::string path = tavro::fuzz::writeScratchFile("vocab.json", data, size);
    if (path.empty()) return 0;
    try {
        const wordloom::CohereTokenizer tokenizer(path);
        std::vector<std::int32_t> ids(tokenizer.pieces().size() + 2);
        std::iota(ids.begin(), ids.end(), -1);  // one below and one past the vocabulary as well
        (void)tokenizer.decode(ids);
        (void)tokenizer.promptIDs("en", true);
        (void)tokenizer.endOfTextID();
    } catch (const std::runtime_error&) {
    }
    return 0;
}
