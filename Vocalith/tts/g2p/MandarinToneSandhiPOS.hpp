#pragma once
// Tone sandhi confined to words: 不 and 一 with the A-不-A and numeral exceptions, third-tone
// sandhi inside words and across word boundaries.
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include "tts/g2p/MandarinPinyinNormalizer.hpp"

namespace vocalith {

struct MandarinToneSandhiPOS {
    // A half-open range of syllable indices forming one word.
    struct WordRange {
        std::size_t lower = 0;
        std::size_t upper = 0;
    };

    // Throws std::invalid_argument when the word and tag lists differ in length, or when a word
    // range reaches outside the syllables (a caller error; nothing is changed then).
    static void apply(std::vector<MandarinPinyinNormalizer::Syllable>& syllables, const std::vector<WordRange>& words,
                      const std::vector<std::string>& tags);
    static void applyBuYiSandhi(std::vector<MandarinPinyinNormalizer::Syllable>& syllables,
                                const std::vector<WordRange>& words, const std::vector<std::string>& tags);
    static void applyThirdToneSandhi(std::vector<MandarinPinyinNormalizer::Syllable>& syllables,
                                     const std::vector<WordRange>& words);
};

}  // namespace vocalith
