// The compound-word list of a Japanese asset folder (ja_words.txt) comes from the model hub: any
// bytes split into trimmed, non-empty words.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tts/g2p/JapaneseG2P.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto words = vocalith::JapaneseG2P::parseWordList(std::string(reinterpret_cast<const char*>(data), size));
    std::size_t bytes = 0;
    for (const auto& w : words) {
        if (w.empty()) std::abort();
        bytes += w.size();
    }
    if (bytes > size) std::abort();
    return 0;
}
