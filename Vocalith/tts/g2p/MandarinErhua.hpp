#pragma once
// Folds an erhua suffix syllable into the syllable before it as an r-colouring mark.
#include <vector>

#include "tts/g2p/MandarinPinyinNormalizer.hpp"

namespace vocalith {

struct MandarinErhua {
    // isSuffix[i] says whether syllable i is the erhua suffix 儿 (or a lexicon's neutral er5),
    // as opposed to a syllable "er" of its own (二, 而, 耳, the 儿 of 儿子). Only such a suffix
    // after a syllable that is not itself "er" is merged; both lists shrink together. A list whose
    // length differs from the syllables' is treated as marking nothing.
    static void merge(std::vector<MandarinPinyinNormalizer::Syllable>& syllables, std::vector<bool>& isSuffix);
};

}  // namespace vocalith
