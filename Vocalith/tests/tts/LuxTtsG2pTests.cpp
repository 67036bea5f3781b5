#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "tts/luxtts/LuxTtsG2p.hpp"
#include "LuxTtsG2pFixture.hpp"

using vocalith::LuxTtsG2p;
namespace fx = luxtts_fixture;

namespace {

class LuxTtsG2pTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        fx::Files files;
        g2p_ = std::make_unique<LuxTtsG2p>(files.lexicon, files.aux);
    }
    static void TearDownTestSuite() { g2p_.reset(); }

    struct Case {
        const char* in;
        const char* out;
    };
    static void expectAll(std::initializer_list<Case> cases) {
        for (const Case& c : cases) EXPECT_EQ(g2p_->phonemize(c.in), c.out) << "input: " << c.in;
    }

    static std::unique_ptr<LuxTtsG2p> g2p_;
};

std::unique_ptr<LuxTtsG2p> LuxTtsG2pTest::g2p_;

TEST_F(LuxTtsG2pTest, SplitsClausesAtPunctuation) {
    expectAll({
        {"", ""},
        {" \n ", ""},
        {"& # / \t", ""},
        {"cat, dog.", "k\u02C8\u00E6t, d\u02C8\u0254\u02D0\u0261."},
        {"Cat. Dog.", "k\u02C8\u00E6t.d\u02C8\u0254\u02D0\u0261."},
        {"cat; dog: cat", "k\u02C8\u00E6t; d\u02C8\u0254\u02D0\u0261: k\u02C8\u00E6t"},
        // Punctuation inside a token stays in the clause.
        {"cat.dog", "k\u02C8\u00E6t d\u02C8\u0251\u02D0t d\u02C8\u0254\u02D0\u0261"},
        {"cat!dog", "k\u02C8\u00E6t \u02C8\u025Bkskl\u0259m\u02CCe\u026A\u0283\u0259n d\u02C8\u0254\u02D0\u0261"},
        {"cat?dog", "k\u02C8\u00E6td\u02C8\u0254\u02D0\u0261"},
        {"a,b", "\u02C8e\u026A b\u02C8i\u02D0"},
        {"cat\u2014dog", "k\u02C8\u00E6t; d\u02C8\u0254\u02D0\u0261"},
        {"cat ... dog", "k\u02C8\u00E6td\u02C8\u0254\u02D0\u0261"},
        {"cat?", "k\u02C8\u00E6t?"},
    });
}

TEST_F(LuxTtsG2pTest, GroupsHyphenatedCompounds) {
    expectAll({
        {"cat-dog", "k\u02C8\u00E6td\u02C8\u0254\u02D0\u0261"},
        {"cat - dog", "k\u02C8\u00E6t d\u02C8\u0254\u02D0\u0261"},
        {"cat-", "k\u02C8\u00E6t"},
        {"x-ray", "\u02C8\u025Bks\u0279\u02CCe\u026A"},
    });
}

TEST_F(LuxTtsG2pTest, QuotesAndBracketsBreakTheFlow) {
    expectAll({
        // The word before a break takes its pause form.
        {"dog (cat) dog", "d\u02C8\u0254\u0261 k\u02C8\u00E6\u0294 d\u02C8\u0254\u02D0\u0261"},
        {"(cat) dog", "k\u02C8\u00E6\u0294 d\u02C8\u0254\u02D0\u0261"},
        {"cat dog", "k\u02C8\u00E6t d\u02C8\u0254\u02D0\u0261"},
        // A quoted unknown word keeps its closing apostrophe and is spelled.
        {"'cat'", "s\u02CCi\u02D0\u02CCe\u026At\u02C8i\u02D0"},
        {"don't", "d\u02C8o\u028Ant"},
        // A letter above ASCII ends the word token.
        {"caf\u00E9", "s\u02CCi\u02D0\u02CCe\u026A\u02C8\u025Bf \u02C8"},
    });
}

TEST_F(LuxTtsG2pTest, ChoosesFormsFromWhatFollows) {
    expectAll({
        {"cat to the", "k\u02C8\u00E6t t\u0259 \u00F0\u0259"},            // unstressed: nothing stressed follows
        {"to cat", "t\u02C8u\u02D0 k\u02C8\u00E6t"},                       // stressed word follows
        {"the apple", "\u00F0i \u02C8\u00E6p\u0259l"},                       // before a vowel
        {"for red", "f\u02C8\u0254\u02D0\u0279 \u0279\u02C8\u025Bd"},        // before r
        {"so cat", "s\u02CCo\u028A k\u02C8\u00E6t"},                         // clause start
        {"cat so cat", "k\u02C8\u00E6t s\u02C8o\u028A k\u02C8\u00E6t"},
        {"were of", "w\u025C\u0279 \u0259v"},                                // linking r kept in the weak form
        {"at of", "\u0259\u027E \u0259v"},                                   // flap kept in the weak form
        {"were apple", "w\u02C8\u025C\u0279 \u02C8\u00E6p\u0259l"},
    });
}

TEST_F(LuxTtsG2pTest, PausesBeforePauseWordsLaterInTheClause) {
    expectAll({
        {"dog cat and dog", "d\u02C8\u0254\u0261 k\u02C8\u00E6\u0294 \u02C8\u00E6nd d\u02C8\u0254\u02D0\u0261"},
        {"dog cat but dog", "d\u02C8\u0254\u0261 k\u02C8\u00E6\u0294 b\u02C8\u028Ct d\u02C8\u0254\u02D0\u0261"},
        {"cat and dog", "k\u02C8\u00E6t \u02C8\u00E6nd d\u02C8\u0254\u02D0\u0261"},
        {"dog cat and", "d\u02C8\u0254\u0261 k\u02C8\u00E6t \u02C8\u00E6nd"},
    });
}

TEST_F(LuxTtsG2pTest, ReadsHomographsByTheWordsBefore) {
    const std::string verb = "\u0279\u1D7Bk\u02C8\u0254\u02D0\u0279d", noun = "\u0279\u02C8\u025Bk\u025Ad",
                      plain = "\u0279\u02C8\u025Bk\u0254\u02D0\u0279d";
    const std::string to = "t\u02C8u\u02D0 ", cat = "k\u02C8\u00E6t ";
    EXPECT_EQ(g2p_->phonemize("to record"), to + verb);
    EXPECT_EQ(g2p_->phonemize("to cat record"), to + cat + plain);  // the window of one word is used up
    EXPECT_EQ(g2p_->phonemize("the record"), "\u00F0\u0259 " + noun);
    EXPECT_EQ(g2p_->phonemize("won't record"), "w\u02C8o\u028Ant " + verb);
    EXPECT_EQ(g2p_->phonemize("didn't record"), "d\u02C8\u026Ad\u0259nt " + verb);
    EXPECT_EQ(g2p_->phonemize("I record"), "\u02C8a\u026A " + verb);
    EXPECT_EQ(g2p_->phonemize("i record"), "\u02C8a\u026A " + plain);  // lower-case i opens no window
    EXPECT_EQ(g2p_->phonemize("he records"), "h\u02C8i\u02D0 \u0279\u1D7Bk\u02C8\u0254\u02D0\u0279dz");
    EXPECT_EQ(g2p_->phonemize("he record"), "h\u02C8i\u02D0 " + plain);
    const std::string past = "\u0279\u02C8\u025Bd", present = "\u0279\u02C8i\u02D0d";
    EXPECT_EQ(g2p_->phonemize("have read"), "h\u02C8\u00E6v " + past);
    EXPECT_EQ(g2p_->phonemize("have cat read"), "h\u02C8\u00E6v " + cat + past);
    EXPECT_EQ(g2p_->phonemize("have cat cat read"), "h\u02C8\u00E6v " + cat + cat + present);
    EXPECT_EQ(g2p_->phonemize("it's read"), "\u02C8\u026Ats " + past);
}

TEST(LuxTtsG2pWindows, ExtendingWordsKeepTheWindowOpen) {
    std::string aux = fx::kAux;
    const std::string from = "\"pause\": [\"and\"]";
    aux.replace(aux.find(from), from.size(), from + ", \"verbextend\": [\"really\"]");
    fx::Files files(fx::kLexicon, aux);
    const LuxTtsG2p g2p(files.lexicon, files.aux);
    EXPECT_EQ(g2p.phonemize("to really record"),
              "t\u02C8u\u02D0 \u0279\u02C8i\u0259li \u0279\u1D7Bk\u02C8\u0254\u02D0\u0279d");
}

TEST_F(LuxTtsG2pTest, MatchesPhrasesLongestFirst) {
    expectAll({
        {"new york city cat", "n\u02CCu\u02D0j\u02CC\u0254\u02D0\u0279ks\u02C8\u026A\u027Ei k\u02C8\u00E6t"},
        // A phrase with only a mid-clause form ends the clause word by word.
        {"new york city", "n\u02C8u\u02D0 j\u02C8\u0254\u02D0\u0279k s\u02C8\u026A\u027Ei"},
        {"new york cat", "n\u02CCu\u02D0j\u02C8\u0254\u02D0\u0279k k\u02C8\u00E6t"},
        {"New York cat", "n\u02C8u\u02D0j\u0254\u02D0\u0279k k\u02C8\u00E6t"},                  // startcap
        {"cat New York cat", "k\u02C8\u00E6t n\u02C8u\u02D0 j\u02C8\u0254\u02D0\u0279k k\u02C8\u00E6t"},  // midcap
        {"new (york) cat", "n\u02C8u\u02D0 j\u02C8\u0254\u02D0\u0279k k\u02C8\u00E6t"},  // broken: word by word
        {"thank you", "\u03B8\u02C8\u00E6\u014Bkju\u02D0"},                        // final only
        {"thank you cat", "\u03B8\u02C8\u00E6\u014Bk j\u02C8u\u02D0 k\u02C8\u00E6t"},
        {"good morning", "\u0261\u028Adm\u02C8\u0254\u02D0\u0279n\u026A\u014B"},   // start, at the end only
        {"good morning cat", "\u0261\u02C8\u028Ad m\u02C8\u0254\u02D0\u0279n\u026A\u014B k\u02C8\u00E6t"},
        {"cat good morning", "k\u02C8\u00E6t \u0261\u02C8\u028Ad m\u02C8\u0254\u02D0\u0279n\u026A\u014B"},
    });
}

TEST_F(LuxTtsG2pTest, SpellsCapitalsUnlessListedAsWords) {
    expectAll({
        {"CAT", "s\u02CCi\u02D0\u02CCe\u026At\u02C8i\u02D0"},
        {"NASA", "n\u02C8\u00E6s\u0259"},
        {"US", "j\u02CCu\u02D0\u02C8\u025Bs"},  // an abbreviation, so spelled
        {"I", "\u02C8a\u026A"},
        {"DON'T", "d\u02C8o\u028Ant"},
    });
}

TEST_F(LuxTtsG2pTest, PronouncesUnknownWords) {
    expectAll({
        {"cats", "k\u02C8\u00E6ts"},
        {"dogs", "d\u02C8\u0254\u0261z"},
        {"bus's", "b\u02C8\u028Cs\u026Az"},
        {"cats'", "k\u02C8\u00E6ts"},
        {"apples", "\u02C8\u00E6p\u0259lz"},
        {"XYZ", "\u02CC\u025Bksw\u02CCa\u026Az\u02C8i\u02D0"},
        {"b", "b\u02C8i\u02D0"},
        {"iCat", "\u02C8a\u026A k\u02C8\u00E6t"},
        {"XYZCat", "\u02CC\u025Bksw\u02CCa\u026Az\u02C8i\u02D0 k\u02C8\u00E6t"},
        {"catDogXY", "k\u02C8\u00E6t d\u02C8\u0254\u0261 \u02CC\u025Bksw\u02C8a\u026A"},
        {"zzkq", "z\u02CCi\u02D0z\u02CCi\u02D0k\u02CCe\u026A\u02C8"},  // no name for q: its mark alone
        {"\u0661\u0662", ""},  // digits of another script spell to nothing
    });
    EXPECT_EQ(g2p_->lookup("don\u2019t"), g2p_->lookup("don't"));
    ASSERT_NE(g2p_->lookup("Cat"), nullptr);
    EXPECT_EQ(g2p_->lookup("Cat")->mid, "k\u02C8\u00E6t");
    EXPECT_EQ(g2p_->lookup("zebra"), nullptr);
    EXPECT_EQ(g2p_->oovPron("Dog\u2019s"), "d\u02C8\u0254\u0261z");
}

TEST_F(LuxTtsG2pTest, PluralsAndPossessivesAreSaidFromTheWordTheyComeFrom) {
    const std::string paris = "p\u02C8\u00E6\u0279\u026As", box = "b\u02C8\u0251\u02D0ks";
    const std::string church = "t\u0283\u02C8\u025C\u02D0t\u0283", city = "s\u02C8\u026A\u027Ei";
    expectAll({
        // The word as written is looked up first: a name the lexicon holds only with its capital.
        {"Paris's", (paris + "\u026Az").c_str()},
        {"Paris'", paris.c_str()},
        // After a hissing sound the ending is a syllable; after -y the plural is -ies.
        {"boxes", (box + "\u026Az").c_str()},
        {"churches", (church + "\u026Az").c_str()},
        {"churches'", (church + "\u026Az").c_str()},
        {"cities", (city + "z").c_str()},
        {"Cities", (city + "z").c_str()},
        {"city's", (city + "z").c_str()},
        {"cats'", "k\u02C8\u00E6ts"},
    });
    EXPECT_EQ(g2p_->derivedPron("zebras"), std::nullopt);
    EXPECT_EQ(g2p_->derivedPron("cat"), std::nullopt);
}

TEST_F(LuxTtsG2pTest, PossessivesOfPossessivesAreSaidAFewDeep) {
    std::string word = "cat", expected = "k\u02C8\u00E6t";
    for (int endings = 1; endings <= 8; ++endings) {
        word += "'s";
        expected += endings == 1 ? "s" : "\u026Az";
        EXPECT_EQ(g2p_->derivedPron(word), expected) << word;
    }
    // Fifty thousand endings are not read one by one: the word is no derived form, and its letters
    // are spelled.
    while (word.size() < 100'000) word += "'s";
    EXPECT_EQ(g2p_->derivedPron(word), std::nullopt);
    std::string letters = word;
    std::erase(letters, '\'');
    EXPECT_EQ(g2p_->oovPron(word), g2p_->oovPron(letters));
}

TEST_F(LuxTtsG2pTest, NormalizesBeforeConverting) {
    // "1,2,3" is a list: the numbers are spelled by our letter-only fixture, with pauses between them.
    const std::string out = g2p_->phonemize("1,2,3");
    EXPECT_EQ(std::count(out.begin(), out.end(), ','), 2) << out;
    EXPECT_EQ(g2p_->phonemize("cat\uFF0Cdog\u3002"), g2p_->phonemize("cat,dog."));
}

}  // namespace
