// The compound-word list of a Japanese asset folder (ja_words.txt) comes from the model hub: any
// bytes split into trimmed words of valid UTF-8 (bytes that are not become U+FFFD).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tavro/Utf8.hpp"
#include "tts/g2p/JapaneseG2P.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto words = vocalith::JapaneseG2P::parseWordList(text);
    // Text that is UTF-8 (what the reader lets through) gives words out of its own bytes; a line of
    // blanks gives the empty word, which never matches.
    std::size_t bytes = 0;
    for (const auto& w : words) {
        if (!tavro::utf8::isValid(w)) std::abort();
        bytes += w.size();
    }
    if (tavro::utf8::isValid(text) && bytes > size) std::abort();
    return 0;
}
