#pragma once
// French text to Kokoro French phonemes: tokens, fixed phrases, elision, clitics and compounds,
// stress, liaison, acronym spelling and the IPA rewrite. Pure functions over constant tables;
// where pronunciations come from is the caller's business.
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vocalith {

struct KokoroAneLexicon;

struct FrenchPhonology {
    enum class Stress { primary, secondary, none };

    struct Pronunciation {
        enum class Kind { lexicon, ipa };
        Kind kind = Kind::lexicon;
        std::string phonemes;
        bool hAspire = false;  // lexicon entries only: the word blocks liaison into it

        static Pronunciation fromLexicon(std::string p, bool hAspire) { return {Kind::lexicon, std::move(p), hAspire}; }
        static Pronunciation fromIpa(std::string p) { return {Kind::ipa, std::move(p), false}; }
    };

    struct Token {
        std::string text;
        bool isWord = false;
        bool spaceBefore = false;
        bool operator==(const Token&) const = default;
    };

    using LexiconPredicate = std::function<bool(const std::string&)>;
    using Lookup = std::function<std::optional<Pronunciation>(const std::string&)>;

    // Whole text to one phoneme string; never fails (unknown words are silent).
    static std::string phonemize(const std::string& text, const LexiconPredicate& isLexiconEntry, const Lookup& lookup);
    // Citation overrides, then the lexicon's exact table, then its lower-case table.
    static std::optional<Pronunciation> lookup(const std::string& word, const KokoroAneLexicon& lexicon);

    struct WordPhonemes {
        std::string phonemes;
        bool hAspire = false;
    };
    static WordPhonemes wordPhonemes(const std::string& word, Stress stress, const Lookup& lookup);
    static std::vector<Token> tokenize(const std::string& text);

    // IPA to the eSpeak-style conventions the French voice reads; the word feeds spelling rules.
    static std::string mapToEspeak(const std::string& phonemes, const std::string& word);

    // Stress, vowel start, liaison and spelling.
    static int lastVowelIndex(const std::u32string& scalars);
    static std::string addStress(const std::string& phonemes, Stress stress);
    static std::string stripStress(const std::string& phonemes);
    static bool startsWithVowel(const std::string& phonemes);
    static std::string applyLiaison(const std::string& word, const std::string& phonemes);
    static bool isSpelledAcronym(const std::string& word);
    static std::string spell(const std::string& loweredWord);

    // Phone classes.
    static bool isVowel(char32_t c);
    static bool isConsonant(char32_t c);
    static bool isOnsetSecond(char32_t c);
};

}  // namespace vocalith
