#pragma once
// Tone changes of Mandarin syllables from their neighbours: 不 and 一, then runs of third tones.
#include <vector>

#include "tts/g2p/MandarinPinyinNormalizer.hpp"

namespace vocalith {

struct MandarinToneSandhi {
    // Works on the syllables alone; looks at base and tone only, keeps the erhua flag.
    static void apply(std::vector<MandarinPinyinNormalizer::Syllable>& syllables);
};

}  // namespace vocalith
