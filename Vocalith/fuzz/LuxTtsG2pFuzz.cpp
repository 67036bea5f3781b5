// The LuxTTS lexicon and rules files ship with the package but are read as untrusted bytes: any
// input must load or throw, and whatever loads must phonemize any text without failing.
// The first byte picks the file under test; the rest is its content and, after loading, the text.
#include <cstdint>
#include <exception>
#include <string>

#include "tavro/FuzzScratch.hpp"
#include "tts/luxtts/LuxTtsG2p.hpp"

namespace {
// An empty raw DEFLATE stream (one final stored block of length 0 would also do).
const std::uint8_t kEmptyLexicon[] = {0x03, 0x00};
const char kRules[] =
    R"({"phrases": {"a b": {"mid": "x"}}, "homographs": {}, "flag_sets": {"pause": ["b"]}, "letters": {"a": "ˈeɪ"}})";
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const bool lexicon = (data[0] & 1) == 0;
    const std::string lexPath = lexicon ? tavro::fuzz::writeScratchFile("lexicon.zz", data + 1, size - 1)
                                        : tavro::fuzz::writeScratchFile("lexicon.zz", kEmptyLexicon,
                                                                        sizeof kEmptyLexicon);
    const std::string auxPath =
        lexicon ? tavro::fuzz::writeScratchFile("aux.json", reinterpret_cast<const std::uint8_t*>(kRules),
                                                sizeof kRules - 1)
                : tavro::fuzz::writeScratchFile("aux.json", data + 1, size - 1);
    if (lexPath.empty() || auxPath.empty()) return 0;
    try {
        const vocalith::LuxTtsG2p g2p(lexPath, auxPath);
        (void)g2p.phonemize(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    } catch (const std::exception&) {
    }
    return 0;
}
