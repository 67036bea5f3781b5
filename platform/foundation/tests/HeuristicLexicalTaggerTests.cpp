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
        {"we have twenty cats", "twenty", NLLexicalClass::number},
        {"stop, please", ",", NLLexicalClass::punctuation},
    };
    for (const auto& c : cases) EXPECT_EQ(classOf(c.text, c.word), c.expected) << c.text << " / " << c.word;
}

// A word that names a mark is no ordinary word where dictation puts the mark: inside a spoken
// address, path or number, as a number's sign or unit, between two clauses or at the end.
TEST(HeuristicLexicalTagger, TellsADictatedMarkFromTheOrdinaryWord) {
    constexpr auto mark = NLLexicalClass::otherWord;
    constexpr auto noun = NLLexicalClass::noun;
    constexpr auto verb = NLLexicalClass::verb;
    struct Case {
        const char* text;
        const char* word;
        NLLexicalClass expected;
    } cases[] = {
        // Inside an address, a path or a number: pieces on both sides, no noun phrase around it.
        {"write to anna dot lee at example dot com", "dot", mark},
        {"Reach me at dev dash team at example dot org", "dash", mark},
        {"the file is input slash output", "slash", mark},
        {"it sits in home slash docs", "slash", mark},
        {"type ls pipe grep notes", "pipe", mark},
        {"go to h t t p s colon slash slash example dot com", "colon", mark},
        {"go to h t t p s colon slash slash example dot com", "slash", mark},
        {"upgrade to the two dot five release", "dot", mark},            // a number's point, whatever comes before
        {"log in to the mail dot example dot com server", "dot", mark},  // a chain of joiners is an address
        // The same words heading a noun phrase, in a compound, at an edge, or as verbs.
        {"a polka dot dress", "dot", noun},
        {"the exhaust pipe is rusty", "pipe", noun},
        {"He ran the hundred yard dash", "dash", noun},
        {"FORTRAN is for pipe stress freaks", "pipe", noun},
        {"pipe dreams cost nothing", "pipe", noun},
        {"a dash of salt", "dash", noun},
        {"we dash home after school", "dash", verb},
        {"they pipe music into the lobby", "pipe", verb},
        {"we must slash costs", "slash", verb},
        // Signs and units of numbers.
        {"call plus four four two zero", "plus", mark},
        {"three plus four equals seven", "plus", mark},
        {"fifty percent of the votes", "percent", mark},
        {"it rose 12 percent", "percent", mark},
        {"item hash five is missing", "hash", mark},
        {"add hash tag travel", "hash", mark},
        {"That is a plus for us", "plus", noun},
        {"I bought a plus one ticket", "plus", noun},
        {"What percent of people agree", "percent", noun},
        {"the hash tag is trending", "hash", noun},
        {"Hash browns taste great", "Hash", noun},
        // Between two clauses, or ending the text.
        {"I will be late period sorry", "period", mark},
        {"thanks for the note period", "period", mark},
        {"That settles it period", "period", mark},
        {"The meeting is over period", "period", mark},
        {"Note colon bring snacks", "colon", mark},
        {"Dear Sir colon", "colon", mark},
        {"the class period ended", "period", noun},
        {"he said no period then left", "period", noun},
        {"It was a long period", "period", noun},
        {"It was a critical period", "period", noun},
        {"The colon is part of the gut", "colon", noun},
        // A noun phrase ends where a new phrase opens, unless an adjective wants the word as its noun;
        // a list's colon follows the words that announce the list.
        {"thanks for the note period and see you", "period", mark},
        {"It was a long period and then it ended", "period", noun},
        {"Please bring the following colon pens", "colon", mark},
        {"Bring the tools colon a hammer", "colon", mark},
        {"The following colon is loose", "colon", noun},
        {"the tools colon", "colon", mark},
        // Written punctuation ends the clause: nothing there for the mark to join or end.
        {"hello period.", "period", noun},
        {"We met at noon. Period three starts now", "Period", noun},
        {"dial plus, then four", "plus", noun},
    };
    for (const auto& c : cases) EXPECT_EQ(classOf(c.text, c.word), c.expected) << c.text << " / " << c.word;
}

TEST(HeuristicLexicalTagger, NoWordAtTheOffsetGivesNothing) {
    auto tagger = platform::foundation::makeLexicalClassTagger();
    tagger->setString("two  words");
    EXPECT_EQ(tagger->lexicalClass(3), std::nullopt);
    EXPECT_EQ(tagger->lexicalClass(400), std::nullopt);
    EXPECT_TRUE(tagger->lexicalClass(5).has_value());
    EXPECT_EQ(tagger->lexicalClass(9), tagger->lexicalClass(5));  // anywhere inside the word
    tagger->setString("");
    EXPECT_EQ(tagger->lexicalClass(0), std::nullopt);
}
