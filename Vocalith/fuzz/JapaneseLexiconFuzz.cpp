// The Japanese lexicons come from the model hub: any bytes must give a lexicon whose searches
// stay inside the file, or an error; never a crash or a read past the buffer.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string_view>

#include "tavro/FuzzScratch.hpp"
#include "tts/g2p/JapaneseMecabDictionary.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = tavro::fuzz::writeScratchFile("sys.dic", data, size);
    if (path.empty()) return 0;
    try {
        const vocalith::JapaneseMecabDictionary::Lexicon lexicon{std::filesystem::path(path)};
        static constexpr std::string_view inputs[] = {"a", "ab\xe6\x97\xa5\xe6\x9c\xac", "DEFAULT", "\xff\x00\x01"};
        for (const std::string_view input : inputs)
            for (std::size_t start = 0; start <= input.size(); ++start)
                for (const auto& e : lexicon.entries(input, start)) {
                    if (e.byteLength < 0 || static_cast<std::size_t>(e.byteLength) > input.size() - start) std::abort();
                    (void)lexicon.feature(e.featureOffset);
                }
    } catch (const std::exception&) {
    }
    return 0;
}
