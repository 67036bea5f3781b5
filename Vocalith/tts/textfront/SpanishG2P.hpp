#pragma once
// Spanish text to Kokoro phonemes by rule: letter-to-sound rules keeping the Castilian
// distinctions, syllables, stress, allophones and cross-word assimilation, with whole-word
// overrides from the Spanish lexicon. Stateless; never fails.
#include <optional>
#include <string>
#include <vector>

namespace vocalith {

struct KokoroAneLexicon;

struct SpanishG2P {
    enum class Stress { primary, secondary, none };
    enum class SegmentKind { consonant, vowel, glide };

    struct Token {
        std::string text;
        bool isWord = false;
        bool operator==(const Token&) const = default;
    };
    struct Segment {
        std::string phone;  // empty for a medial h
        SegmentKind kind = SegmentKind::consonant;
        bool accented = false;
    };
    struct Syllable {
        std::vector<std::size_t> onset, nucleus, coda;
    };

    static std::string phonemize(const std::string& text, const KokoroAneLexicon& lexicon);

    // The steps, exposed for their tests.
    static std::vector<Token> tokenize(const std::string& text);
    static bool isAcronym(const std::string& word);
    static std::string spell(const std::string& word);
    static std::string phonemizeWord(const std::string& word, Stress stress);
    static std::string foldForeign(const std::string& word);
    static std::vector<Segment> segment(const std::string& foldedWord);
    // Reclassifies glides in place; none when the word has no nucleus.
    static std::optional<std::vector<Syllable>> syllabify(std::vector<Segment>& segments);
    static std::string applyAllophones(const std::string& phonemes, const std::optional<std::string>& previous,
                                       bool firstPhoneOnly);
    static std::string stripStress(const std::string& phonemes);
};

}  // namespace vocalith
