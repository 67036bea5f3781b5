#pragma once
// English grapheme-to-phoneme conversion of the LuxTTS engine: normalized English text to the IPA
// string its tokenizer reads. Built once from a compressed lexicon and a JSON file of phrase,
// homograph, flag-set and letter-name rules; read-only afterwards, so one instance serves any number
// of conversions on any threads.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vocalith {

class LuxTtsG2p {
public:
    // One lexicon word; pronunciations carry the stress marks "ˈ" and "ˌ".
    struct Row {
        std::string mid;                    // default
        std::optional<std::string> final;  // the word ends the clause
        std::optional<std::string> unstr;  // nothing stressed follows in the clause and no break
        std::optional<std::string> vowel;  // the next unit begins with a vowel
        std::optional<std::string> pause;  // a break follows
        std::optional<std::string> start;  // the word begins the clause
        std::optional<std::string> rvar;   // the next unit begins with "ɹ"
    };

    struct PhraseEntry {
        std::optional<std::string> mid;
        std::optional<std::string> midcap;
        std::optional<std::string> final;
        std::optional<std::string> vowel;
        std::optional<std::string> start;
        std::optional<std::string> startcap;
        std::optional<std::string> rvar;
        bool atEndOnly = false;
        std::vector<std::string> flagWords;
    };

    // One token of the normalized text; offsets in Unicode scalars, `end` exclusive.
    struct RawToken {
        std::string text;
        std::size_t start = 0;
        std::size_t end = 0;
    };

    // A word, the parts of a hyphenated compound, or a ready pronunciation emitted as it stands.
    struct Item {
        enum class Kind { word, hyph, literal };
        Kind kind = Kind::word;
        std::string text;                // word or literal
        std::vector<std::string> parts;  // hyph

        static Item word(std::string w) { return {Kind::word, std::move(w), {}}; }
        static Item hyph(std::vector<std::string> p) { return {Kind::hyph, {}, std::move(p)}; }
        static Item literal(std::string s) { return {Kind::literal, std::move(s), {}}; }
    };

    using Homographs = std::unordered_map<std::string, std::unordered_map<std::string, std::string>>;
    using WordSet = std::unordered_set<std::string>;

    // The resources "luxtts_en_us_lexicon.tsv.zz" and "luxtts_en_us_g2p_aux.json" of the package's
    // resource folder (see bundledResourceFolders); LuxTtsError.tokenizerFailed when either is missing.
    LuxTtsG2p();
    // Reads the lexicon completely, then the aux file. Read and JSON syntax errors pass through;
    // undecodable or malformed content throws LuxTtsError.tokenizerFailed.
    LuxTtsG2p(const std::filesystem::path& lexiconURL, const std::filesystem::path& auxURL);

    // Where the package's resources are looked for, in order: the folder named by
    // VOCALITH_RESOURCES_DIR when set, then "resources" and "../share/vocalith" beside the executable.
    static std::vector<std::filesystem::path> bundledResourceFolders();

    // Normalizes (LuxTtsEnglishNormalizer) and converts. Never fails.
    std::string phonemize(const std::string& text) const;
    std::string phonemizeNormalized(const std::string& text) const;

    // The row stored under the word (U+2019 read as an apostrophe), else under its lower case; null when none.
    const Row* lookup(const std::string& word) const;
    // A pronunciation for a word the lexicon does not know: plural or possessive of a known word,
    // acronym, case-joined parts, or its letters spelled.
    std::string oovPron(const std::string& word) const;
    // The plural or possessive of a word the lexicon knows, said from that word's own sound ("cats",
    // "boxes", "cities", "Paris's", "James'", "children's"); none when the word is no such form.
    std::optional<std::string> derivedPron(const std::string& word) const;

    const std::unordered_map<std::string, Row>& entries() const { return entries_; }
    const std::unordered_map<std::string, PhraseEntry>& phrases() const { return phrases_; }
    std::size_t maxPhraseLength() const { return maxPhraseLength_; }
    const Homographs& homographs() const { return homographs_; }
    const WordSet& verbf() const { return verbf_; }
    const WordSet& verbsf() const { return verbsf_; }
    const WordSet& nounf() const { return nounf_; }
    const WordSet& pastf() const { return pastf_; }
    const WordSet& verbextend() const { return verbextend_; }
    const WordSet& pauseWords() const { return pauseWords_; }
    const WordSet& allcapsWords() const { return allcapsWords_; }
    const std::unordered_map<std::string, std::string>& letters() const { return letters_; }

private:
    // How many possessive endings one word is read through, one on the other: a word of many "'s"
    // ("cat's's's...") would otherwise be read once per ending, each time whole.
    static constexpr int maxPossessives = 8;
    std::optional<std::string> derivedPronAt(const std::string& word, int possessives) const;

    void loadLexicon(const std::filesystem::path& lexiconURL);
    void loadAux(const std::filesystem::path& auxURL);

    static std::vector<RawToken> rawTokens(const std::string& text);
    std::vector<std::string> phonemizeClause(const std::vector<Item>& items, bool clauseInitial,
                                             const std::vector<bool>& breakBefore) const;
    // The steps of phonemizeClause: the clause's words grouped into phrases where the lexicon has
    // them, the homograph flags and pause breaks, and each unit's form, last first.
    struct ClauseUnit;
    std::vector<ClauseUnit> clauseUnits(const std::vector<Item>& items, bool clauseInitial,
                                        const std::vector<bool>& breakBefore) const;
    void markFlagsAndBreaks(std::vector<ClauseUnit>& units, const std::vector<Item>& items,
                            const std::vector<bool>& breakBefore) const;
    std::vector<std::string> unitForms(const std::vector<ClauseUnit>& units, const std::vector<Item>& items,
                                       bool clauseInitial, const std::vector<bool>& breakBefore) const;
    std::string selectWord(const std::string& word, const std::optional<std::string>& flag, bool atEnd, bool atStart,
                           const std::optional<std::string>& nextFirstPhone, bool nextIsBreak,
                           bool stressedAfter) const;
    std::string selectHyph(const std::vector<std::string>& parts, const std::optional<std::string>& flag, bool atEnd,
                           bool atStart, const std::optional<std::string>& nextFirstPhone, bool nextIsBreak,
                           bool stressedAfter) const;
    std::string selectPhrase(const PhraseEntry& entry, const std::vector<std::string>& tokens, bool atEnd,
                             bool atStart, const std::optional<std::string>& nextFirstPhone, bool nextIsBreak) const;
    std::string spellLetters(const std::string& word) const;

    std::unordered_map<std::string, Row> entries_;
    std::unordered_map<std::string, PhraseEntry> phrases_;
    std::size_t maxPhraseLength_ = 1;
    std::vector<bool> phraseLengths_;  // [L]: some phrase key has L words; only those lengths are tried
    Homographs homographs_;
    WordSet verbf_, verbsf_, nounf_, pastf_, verbextend_, pauseWords_, allcapsWords_;
    std::unordered_map<std::string, std::string> letters_;
};

}  // namespace vocalith
