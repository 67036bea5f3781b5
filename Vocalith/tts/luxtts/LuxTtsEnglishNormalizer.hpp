#pragma once
// English text prepared for the LuxTTS grapheme-to-phoneme conversion: plain punctuation,
// abbreviations and roman numerals read in their context, and numbers, money, fractions, decimals,
// percentages and ordinals in words.
#include <cstdint>
#include <string>

namespace vocalith {

struct LuxTtsEnglishNormalizer {
    // Punctuation mapping, then abbreviations, initials and roman numerals, then numbers. Never fails.
    static std::string normalize(const std::string& text);
    // Foreign and typographic punctuation to plain forms.
    static std::string mapPunctuations(const std::string& text);

    static std::string cardinalWords(std::int64_t n);
    // A digit run with a suffix ("21st") to ordinal words; the token unchanged when it has no leading number.
    static std::string ordinalWords(const std::string& token);
    // Cardinal words to ordinal words ("twenty-one" to "twenty-first").
    static std::string ordinalize(const std::string& words);
};

}  // namespace vocalith
