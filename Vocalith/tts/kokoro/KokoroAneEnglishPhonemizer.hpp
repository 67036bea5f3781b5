#pragma once
// English text (already normalized for speech) to the phoneme string of the Kokoro vocabulary:
// user overrides, letter names, the lexicon, initialisms, hyphenated compounds and possessives,
// and the neural word model as the last resort. Immutable; usable from any thread.
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vocalith {

struct KokoroAneEnglishPhonemizer {
    using WordMap = std::unordered_map<std::string, std::vector<std::string>>;
    // One word to its phoneme pieces, or none. May throw.
    using Fallback = std::function<std::optional<std::vector<std::string>>(const std::string&)>;

    WordMap wordToPhonemes;               // lower-case word -> pieces
    WordMap caseSensitiveWordToPhonemes;  // exact spelling -> pieces (single capitals name letters)
    std::unordered_map<std::string, std::string> customLexicon;  // word -> complete phoneme string
    std::unordered_set<std::string> allowedPunctuation;          // single characters the vocabulary has

    // Throws KokoroAneError (inputProcessingFailed) for empty input or when nothing is spoken, and
    // whatever the fallback throws.
    std::string phonemize(const std::string& text, const Fallback& fallback) const;

    // The steps, exposed for their tests.
    static std::vector<std::string> splitWords(const std::string& text);
    static std::string normalizeKey(const std::string& word);
    static std::string clitic(const std::string& phonemes);
    std::optional<std::string> resolveWord(const std::string& word, bool allowFallback, const Fallback& fallback) const;
    std::optional<std::string> lookupMisakiWord(const std::string& word) const;
    std::optional<std::string> spellAsLetterNames(const std::string& word) const;

private:
    // How many possessives and compound parts one word is read through, one inside the other: a
    // word of many "'s" ("cat's's's...") would otherwise be read once per ending, each time whole.
    static constexpr int maxNesting = 8;

    std::optional<std::string> lookupMisakiWord(const std::string& word, const std::string& lowered,
                                                const std::string& key) const;
    std::optional<std::string> resolveWordAt(const std::string& word, bool allowFallback, const Fallback& fallback,
                                             int nesting) const;
    // The same with the word's lower case and lexicon key already made.
    std::optional<std::string> resolveWordAt(const std::string& word, const std::string& lowered,
                                             const std::string& key, bool allowFallback, const Fallback& fallback,
                                             int nesting) const;
    std::optional<std::string> resolveHyphenatedCompound(const std::string& word, const std::string& lowered,
                                                         bool allowFallback, const Fallback& fallback,
                                                         int nesting) const;
    std::optional<std::string> resolvePossessive(const std::string& word, const std::string& lowered,
                                                 const std::string& key, const Fallback& fallback, int nesting) const;
    std::optional<std::string> resolveWholeCompoundPossessive(const std::string& word, const std::string& lowered,
                                                              const std::string& key) const;
};

}  // namespace vocalith
