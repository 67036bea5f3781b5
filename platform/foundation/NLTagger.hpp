#pragma once
// Lexical classes of words in a text, the one service of the platform's language tagger that the
// package uses. Behind an interface so that callers can be tested with a tagger of known answers.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace platform::foundation {

enum class NLLexicalClass { noun, verb, adjective, adverb, pronoun, determiner, preposition, conjunction,
                            number, punctuation, otherWord };

class NLTagger {
public:
    virtual ~NLTagger() = default;
    // The text to tag (UTF-8); positions below are byte offsets into it.
    virtual void setString(std::string text) = 0;
    // The class of the word at the offset (unit word, scheme lexical class), or nothing when no
    // word is there.
    virtual std::optional<NLLexicalClass> lexicalClass(std::size_t offset) const = 0;
};

// The tagger this platform offers: HeuristicLexicalTagger.
std::unique_ptr<NLTagger> makeLexicalClassTagger();

}  // namespace platform::foundation
