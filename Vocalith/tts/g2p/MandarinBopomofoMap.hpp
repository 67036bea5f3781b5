#pragma once
// Pinyin syllables written in the Kokoro Mandarin symbol set: a bopomofo initial, one symbol for
// the final (a Han character for compound finals), an optional ㄦ and a tone digit.
#include <map>
#include <optional>
#include <set>
#include <string>

#include "tts/g2p/MandarinPinyinNormalizer.hpp"

namespace vocalith {

struct MandarinBopomofoMap {
    static const std::map<std::string, std::string>& initials();
    static const std::map<std::string, std::string>& finals();
    // The characters the front end copies into its output as punctuation.
    static const std::set<std::string>& allowedPunctuation();
    static const std::string& erhuaSymbol();

    // The symbols of one syllable, or absent when the spelling has no symbols.
    static std::optional<std::string> encode(const std::string& base, int tone, bool erhua);

    // A standard bopomofo reading with its tone mark (ㄒㄧㄥˊ, ˙ㄇㄚ) read back into a pinyin syllable
    // in the spelling the dictionary path uses, so it gets the same symbols, sandhi and erhua.
    static std::optional<MandarinPinyinNormalizer::Syllable> syllableFromBopomofo(const std::string& label);
};

}  // namespace vocalith
