#pragma once
// Splits Japanese text into words with their readings: a lattice of every dictionary word and
// every unknown-word guess, and the cheapest path through it over word and connection costs.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tts/g2p/JapaneseMecabDictionary.hpp"

namespace vocalith {

class JapaneseTokenizer {
public:
    struct Word {
        std::string surface;
        std::string pron;  // second feature column; empty for an unknown word
        std::string kana;  // third feature column; empty for an unknown word
        std::int64_t charType = 0;
        bool isUnknown = false;
        bool operator==(const Word&) const = default;
    };

    struct Candidate {
        std::int64_t byteLength = 0;
        std::int64_t leftID = 0;
        std::int64_t rightID = 0;
        std::int64_t cost = 0;
        std::int64_t featureOffset = 0;
        bool isUnknown = false;
    };

    struct Node {
        std::int64_t start = 0;
        std::int64_t end = 0;
        std::int64_t cost = 0;
        std::int64_t rightID = 0;
        std::int64_t featureOffset = -1;
        bool isUnknown = false;
        std::int64_t charType = 0;
        std::int64_t previous = -1;
    };

    explicit JapaneseTokenizer(std::shared_ptr<const JapaneseMecabDictionary> dictionary);

    const JapaneseMecabDictionary& dictionary() const { return *dictionary_; }

    // The words of the cheapest path in text order; empty when no path reaches the end.
    std::vector<Word> tokenize(const std::string& text) const;

private:
    std::shared_ptr<const JapaneseMecabDictionary> dictionary_;
};

}  // namespace vocalith
