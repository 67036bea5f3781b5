#include <gtest/gtest.h>

#include <string>

#include "foundation/HeuristicLexicalTagger.hpp"

using platform::foundation::NLLexicalClass;

namespace {

std::optional<NLLexicalClass> classOf(const std::string& text, const std::string& word) {
    auto tagger = platform::foundation::makeLexicalClassTagger();
    tagger->setString(text);
    return tagger->lexicalClass(text.find(word));
}

}  // namespace

TEST(HeuristicLexicalTagger, ReadsClassesFromNeighbouringWords) {
    struct Case {
        const char* text;
        const char* word;
        std::optional<NLLexicalClass> expected;
    } cases[] = {
        {"the class period ended", "period", NLLexicalClass::noun},
        {"a dash of salt", "dash", NLLexicalClass::noun},
        {"in the period of growth", "period", NLLexicalClass::noun},
        {"hello period how are you", "period", NLLexicalClass::otherWord},
        {"new line dash next item", "dash", NLLexicalClass::otherWord},
        {"I will dash home", "dash", NLLexicalClass::verb},
        {"they slash prices", "slash", NLLexicalClass::verb},
        {"it moved quickly", "quickly", NLLexicalClass::adverb},
        {"a wonderful day", "the", std::nullopt},  // no such word: find gives npos
        {"The dot", "The", NLLexicalClass::determiner},
        {"pay 42 now", "42", NLLexicalClass::number},
        {"stop, please", ",", NLLexicalClass::punctuation},
    };
    for (const auto& c : cases) EXPECT_EQ(classOf(c.text, c.word), c.expected) << c.text << " / " << c.word;
}

TEST(HeuristicLexicalTagger, NoWordAtTheOffsetGivesNothing) {
    auto tagger = platform::foundation::makeLexicalClassTagger();
    tagger->setString("two  words");
    EXPECT_EQ(tagger->lexicalClass(3), std::nullopt);
    EXPECT_EQ(tagger->lexicalClass(400), std::nullopt);
    EXPECT_TRUE(tagger->lexicalClass(5).has_value());
    tagger->setString("");
    EXPECT_EQ(tagger->lexicalClass(0), std::nullopt);
}
