#pragma once
// A small lexical-class tagger of ours: closed-class word lists, a few endings and the neighbouring
// words decide. It has to tell "the class period" (a noun) from dictated "hello period" (a mark),
// and "a dot on the map" from "anna dot lee at example dot com".
#include <string>
#include <string_view>
#include <vector>

#include "foundation/NLTagger.hpp"

namespace platform::foundation {

class HeuristicLexicalTagger final : public NLTagger {
public:
    void setString(std::string text) override;
    std::optional<NLLexicalClass> lexicalClass(std::size_t offset) const override;

private:
    struct Word {
        std::size_t begin;
        std::size_t end;
        std::string lower;  // ASCII letters lower-cased
        bool clauseStart;   // the first word, or written punctuation stands before it
    };
    struct MarkWord;
    static const MarkWord* markWord(std::string_view word);

    std::optional<NLLexicalClass> closedClass(std::size_t index) const;
    NLLexicalClass classify(std::size_t index) const;
    NLLexicalClass classifyMarkWord(std::size_t index, const MarkWord& mark) const;
    bool hasWordBefore(std::size_t index) const;
    bool hasWordAfter(std::size_t index) const;
    bool is(std::size_t index, NLLexicalClass cls) const;  // of the closed class
    bool isVerbCue(std::size_t index) const;
    bool opensPhrase(std::size_t index) const;  // a determiner, a pronoun or a conjunction
    bool endsText(std::size_t index) const;
    bool inNounPhrase(std::size_t index) const;
    bool inAddressChain(std::size_t index) const;

    std::string text_;
    std::vector<Word> words_;
};

}  // namespace platform::foundation
