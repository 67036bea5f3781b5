#pragma once
// A pronunciation dictionary read from a lexicon JSON file: lower-case words, exact spellings and
// the words that begin with an aspirated h. Immutable once built.
#include <filesystem>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace vocalith {

struct KokoroAneLexicon {
    std::unordered_map<std::string, std::string> lower;
    std::unordered_map<std::string, std::string> caseSensitive;
    std::unordered_set<std::string> hAspireWords;

    KokoroAneLexicon() = default;
    KokoroAneLexicon(std::unordered_map<std::string, std::string> lowerMap,
                     std::unordered_map<std::string, std::string> caseSensitiveMap,
                     std::unordered_set<std::string> hAspire = {})
        : lower(std::move(lowerMap)), caseSensitive(std::move(caseSensitiveMap)), hAspireWords(std::move(hAspire)) {}

    // Reads {"lower": {word: [pieces]}, "caseSensitive": {...}?, "hAspire": [...]?}; pieces are
    // joined without a separator. Throws KokoroAneError (inputProcessingFailed).
    static KokoroAneLexicon contentsOf(const std::filesystem::path& file);

    static const KokoroAneLexicon& empty();

    // The exact spelling in caseSensitive, else the lower-cased word in lower. Nothing is trimmed
    // or folded; an entry with an empty phoneme string counts.
    bool contains(const std::string& word) const;
};

}  // namespace vocalith
