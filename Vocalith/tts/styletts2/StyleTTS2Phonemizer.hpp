#pragma once
// English text to the phoneme string the StyleTTS2 symbol table encodes: lexicon first, the
// shared neural word reader for what the lexicon lacks, letter names for short initialisms.
// An immutable value; the other English engines build their own from their own lexicon.
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "runtime/AppLogger.hpp"

namespace vocalith {

struct StyleTTS2Phonemizer {
    using WordMap = std::unordered_map<std::string, std::vector<std::string>>;

    AppLogger logger;
    WordMap wordToPhonemes;               // lower-case keys
    WordMap caseSensitiveWordToPhonemes;  // exact-case keys; single letters for spelling

    StyleTTS2Phonemizer(WordMap wordToPhonemes, WordMap caseSensitiveWordToPhonemes);

    // Words separated by single spaces; "" for text that trims to nothing. Throws
    // StyleTTS2Error phonemizationFailed when no word is left after normalisation.
    std::string phonemize(const std::string& text) const;
    // phonemize() encoded with a leading pad token (no chunking).
    std::vector<std::int32_t> encode(const std::string& text) const;

    // The lexicon's one-letter diphthongs (A O I Y W) written out in IPA.
    static std::string expandMisakiShorthand(const std::string& phonemes);

private:
    static std::vector<std::string> splitWords(const std::string& text);
    const std::vector<std::string>* lookupLexicon(const std::string& word) const;
    std::optional<std::string> spellAsLetterNames(const std::string& word) const;
};

}  // namespace vocalith
