// Text through the Japanese lattice tokenizer, over the tests' small dictionary: any bytes give
// words made of the text's own bytes (blanks skipped), or none when no path reaches the end.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "JapaneseDictionaryWriter.hpp"
#include "tavro/FuzzScratch.hpp"
#include "tts/g2p/JapaneseTokenizer.hpp"

namespace {

const vocalith::JapaneseTokenizer& fixtureTokenizer() {
    static const vocalith::JapaneseTokenizer tokenizer = [] {
        static tavro::fuzz::ScratchFolder folder;
        vocalith::test::FixtureDictionary::everyday().write(folder.path());
        return vocalith::JapaneseTokenizer(std::make_shared<const vocalith::JapaneseMecabDictionary>(folder.path()));
    }();
    return tokenizer;
}

// The lattice is linear in the text (about 13 us a byte under the sanitizers): past 32 KiB a text
// finds nothing a shorter one does not and would pass the second a unit may take, so it is cut
// there.
constexpr std::size_t kMaxInput = 32 * 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), std::min(size, kMaxInput));
    std::size_t covered = 0;
    for (const auto& word : fixtureTokenizer().tokenize(text)) covered += word.surface.size();
    if (covered > text.size()) std::abort();
    return 0;
}
