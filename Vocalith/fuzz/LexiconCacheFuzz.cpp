// The shared English lexicon of Kokoro, StyleTTS2 and Inflect (us_lexicon_cache.json) comes from the
// model hub: any bytes load into word maps of allowed tokens only, or fail with the engine's error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <unordered_set>

#include "tavro/FuzzScratch.hpp"
#include "tts/textfront/LexiconAssetCache.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = tavro::fuzz::writeScratchFile(vocalith::LexiconAssetCache::fileName, data, size);
    if (path.empty()) return 0;
    static const std::unordered_set<std::string> allowed{"a", "b", "\xc9\x99", "k", "t", "\xcb\x88"};
    try {
        vocalith::LexiconAssetCache cache;
        cache.ensureLoaded(std::filesystem::path(path).parent_path(), allowed);
        const auto lexicons = cache.lexicons();
        for (const auto* map : {&lexicons.word, &lexicons.caseSensitive})
            for (const auto& [word, tokens] : *map)
                for (const auto& token : tokens)
                    if (!allowed.count(token)) std::abort();
    } catch (const std::runtime_error&) {
    }
    return 0;
}
