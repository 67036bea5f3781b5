#pragma once
// User overrides of Mandarin readings: each word maps to pinyin syllables (zi4) or to literal
// Kokoro symbols (@ㄓㄨㄥ1). Read from a small text file ("word token token ..." per line, "#"
// comments) or built in code; every token is checked when the lexicon is built.
#include <filesystem>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "tts/g2p/MandarinPinyinNormalizer.hpp"

namespace vocalith {

class MandarinCustomLexicon {
public:
    struct Token {
        enum class Kind { syllable, bopomofo };
        Kind kind = Kind::syllable;
        MandarinPinyinNormalizer::Syllable syllable;  // for syllable
        std::string text;                             // for bopomofo: symbols copied verbatim

        static Token makeSyllable(MandarinPinyinNormalizer::Syllable s) { return {Kind::syllable, std::move(s), {}}; }
        static Token makeBopomofo(std::string t) { return {Kind::bopomofo, {}, std::move(t)}; }
        bool operator==(const Token& o) const {
            return kind == o.kind && (kind == Kind::syllable ? syllable == o.syllable : text == o.text);
        }
    };

    using Entries = std::map<std::string, std::vector<Token>>;

    MandarinCustomLexicon() = default;
    // Takes the entries as they are.
    explicit MandarinCustomLexicon(Entries entries);
    // Checks and converts every token text; throws KokoroAneError (inputProcessingFailed).
    static MandarinCustomLexicon fromTokenTexts(const std::map<std::string, std::vector<std::string>>& entries);

    // Read errors pass on; other faults are KokoroAneError (inputProcessingFailed).
    static MandarinCustomLexicon load(const std::filesystem::path& from);
    static MandarinCustomLexicon parse(const std::string& text);

    static const MandarinCustomLexicon& empty();
    // The symbols a bopomofo token may hold: the map's initials and finals, 1-5, punctuation.
    static bool isAllowedBopomofoChar(const std::string& character);

    const Entries& entries() const { return entries_; }
    int maxKeyCharCount() const { return maxKeyCharCount_; }
    // Every character count some word has, longest first.
    const std::vector<int>& keyCharCounts() const { return keyCharCounts_; }
    std::size_t count() const { return entries_.size(); }
    bool isEmpty() const { return entries_.empty(); }
    // This lexicon's entries plus the other's; the other wins where both have a word.
    MandarinCustomLexicon merged(const MandarinCustomLexicon& other) const;

    bool operator==(const MandarinCustomLexicon&) const = default;

private:
    Entries entries_;
    int maxKeyCharCount_ = 0;
    std::vector<int> keyCharCounts_;
};

}  // namespace vocalith
