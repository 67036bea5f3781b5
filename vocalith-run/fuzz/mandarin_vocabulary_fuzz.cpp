// The Mandarin CTC model's vocab.json on arbitrary bytes: the pieces of an array or of an object
// of ids, or the daemon's error (the JSON library's parse error passes through, as the loader
// documents).
#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "CLIError.hpp"
#include "MandarinCtcManager.hpp"
#include "tavro/FuzzScratch.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = tavro::fuzz::writeScratchFile("vocab.json", data, size);
    if (path.empty()) return 0;
    try {
        (void)vocalith_run::MandarinCtcManager::loadVocabulary(path);
    } catch (const vocalith_run::CLIError&) {
    } catch (const nlohmann::json::parse_error&) {
    } catch (const nlohmann::json::out_of_range& e) {
        if (e.id != 406) throw;  // a number too large to parse: the parser's error as well
    }
    return 0;
}
