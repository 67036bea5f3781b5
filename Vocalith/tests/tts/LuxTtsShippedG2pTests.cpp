// The English lexicon and rules that ship with the build, found by the default converter: their
// size, what they say of words in context, and a whole synthesis of plain English through them.
#include <gtest/gtest.h>

#include "../LogCapture.hpp"
#include "LuxTtsTestSupport.hpp"
#include "testsupport/AudioFixtures.hpp"
#include "testsupport/EnvGuard.hpp"
#include "testsupport/ProcessDriver.hpp"
#include "tts/luxtts/LuxTtsEnglishWords.hpp"
#include "tts/luxtts/LuxTtsG2p.hpp"
#include "tts/luxtts/LuxTtsManager.hpp"
#include "tts/luxtts/LuxTtsTokenizer.hpp"

using namespace vocalith;
namespace fs = std::filesystem;

namespace {

// The build's own resource folder, whatever the environment names.
class LuxTtsShippedG2p : public ::testing::Test {
protected:
    void SetUp() override { env.unset("VOCALITH_RESOURCES_DIR"); }
    tavro::testsupport::EnvGuard env;
};

std::size_t phonemeScalars(const std::string& s) {
    std::size_t n = 0;
    for (const char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

TEST_F(LuxTtsShippedG2p, ShipsAnEnglishLexiconAndItsRules) {
    const LuxTtsG2p g2p;
    EXPECT_GE(g2p.entries().size(), 50'000u);
    for (const char* word : {"the", "water", "because", "yesterday", "beautiful", "government", "don't"})
        EXPECT_NE(g2p.lookup(word), nullptr) << word;
    ASSERT_EQ(g2p.letters().size(), 26u);
    for (const auto& [letter, name] : g2p.letters()) EXPECT_FALSE(name.empty()) << letter;
    for (const char* word : {"read", "lead", "live", "close", "wind", "tear", "record"}) {
        ASSERT_TRUE(g2p.homographs().count(word)) << word;
        EXPECT_GE(g2p.homographs().at(word).size(), 1u) << word;
    }
    EXPECT_GT(g2p.maxPhraseLength(), 1u);
    EXPECT_TRUE(g2p.verbf().count("to"));
    EXPECT_TRUE(g2p.nounf().count("the"));
    EXPECT_TRUE(g2p.pastf().count("have"));
    // Abbreviations are spelled even where the same word is listed as said whole.
    EXPECT_TRUE(g2p.allcapsWords().count("nasa"));
    EXPECT_FALSE(g2p.allcapsWords().count("us"));
}

TEST_F(LuxTtsShippedG2p, EveryShippedPronunciationIsMadeOfTokenizerSymbols) {
    const LuxTtsG2p g2p;
    const LuxTtsTokenizer tokenizer(luxtts_test::standInRepo() / "tokens.txt");
    vocalith::test::LogCapture log;
    std::size_t checked = 0;
    const auto check = [&](const std::string& where, const std::string& pron) {
        EXPECT_EQ(tokenizer.tokenIds(pron).size(), phonemeScalars(pron)) << where << ": " << pron;
        ++checked;
    };
    for (const auto& [word, row] : g2p.entries()) {
        check(word, row.mid);
        for (const auto* form : {&row.final, &row.unstr, &row.vowel, &row.pause, &row.start, &row.rvar})
            if (*form) check(word, **form);
    }
    for (const auto& [word, forms] : g2p.homographs())
        for (const auto& [flag, pron] : forms) check(word + "/" + flag, pron);
    for (const auto& [letter, name] : g2p.letters()) check(letter, name);
    EXPECT_GT(checked, 50'000u);
    EXPECT_FALSE(log.contains("Skipped OOV phoneme tokens"));
}

struct ShippedReading {
    const char* text;
    const char* phonemes;
};

TEST_F(LuxTtsShippedG2p, ReadsWordsAsTheLexiconAndRulesSay) {
    const LuxTtsG2p g2p;
    const ShippedReading table[] = {
        // common words and function words in their weak, strong and pre-vowel forms
        {"The cat sat on the mat.", "\u00F0\u0259 k\u02C8\u00E6t s\u02C8\u00E6\u027E \u0251\u02D0n \u00F0\u0259 m\u02C8\u00E6t."},
        {"the apple", "\u00F0i \u02C8\u00E6p\u0259l"},
        {"to eat", "t\u028A \u02C8i\u02D0t"},
        {"who is it for", "h\u02C8u\u02D0 \u026Az \u026At f\u02C8\u0254\u02D0\u0279"},
        {"What about it?", "w\u02CC\u028C\u027E \u0250b\u02C8a\u028A\u027E \u02C8\u026At?"},
        {"hello, world", "h\u0259l\u02C8o\u028A, w\u02C8\u025C\u02D0ld"},
        // homographs read by the words before them
        {"I will read the book.", "\u02C8a\u026A w\u026Al \u0279\u02C8i\u02D0d \u00F0\u0259 b\u02C8\u028Ak."},
        {"I have read the book.", "\u02C8a\u026A h\u00E6v \u0279\u02C8\u025Bd \u00F0\u0259 b\u02C8\u028Ak."},
        {"They lead the team.", "\u00F0e\u026A l\u02C8i\u02D0d \u00F0\u0259 t\u02C8i\u02D0m."},
        {"The lead pipe.", "\u00F0\u0259 l\u02C8\u025Bd p\u02C8a\u026Ap."},
        {"We live here.", "wi\u02D0 l\u02C8\u026Av h\u02C8\u026A\u0279."},
        {"A live show.", "\u0250 l\u02C8a\u026Av \u0283\u02C8o\u028A."},
        {"She lives here.", "\u0283i\u02D0 l\u02C8\u026Avz h\u02C8\u026A\u0279."},
        {"Please close the door.", "pl\u02C8i\u02D0z kl\u02C8o\u028Az \u00F0\u0259 d\u02C8o\u02D0\u0279."},
        {"It is close.", "\u026A\u027E \u026Az kl\u02C8o\u028As."},
        {"The wind blew.", "\u00F0\u0259 w\u02C8\u026And bl\u02C8u\u02D0."},
        {"Do not wind it.", "du\u02D0 n\u02C8\u0251\u02D0t w\u02C8a\u026And \u02C8\u026At."},
        {"A tear fell.", "\u0250 t\u02C8\u026A\u0279 f\u02C8\u025Bl."},
        {"Do not tear it.", "du\u02D0 n\u02C8\u0251\u02D0t t\u02C8\u025B\u0279 \u02C8\u026At."},
        {"The record.", "\u00F0\u0259 \u0279\u02C8\u025Bk\u025Ad."},
        {"We record music.", "wi\u02D0 \u0279\u1D7Bk\u02C8\u0254\u02D0\u0279d mj\u02C8u\u02D0z\u026Ak."},
        // letters and spelled capitals; names said whole; the article before a vowel sound
        {"X", "\u02C8\u025Bks"},
        {"The FBI and NASA.", "\u00F0i \u02CC\u025Bfb\u02CCi\u02D0\u02C8a\u026A \u00E6nd n\u02C8\u00E6s\u0259."},
        // numbers through the normalizer
        {"I have 3 cats.", "\u02C8a\u026A h\u00E6v \u03B8\u0279\u02C8i\u02D0 k\u02C8\u00E6ts."},
        {"It costs $5.", "\u026At k\u02C8\u0254sts f\u02C8a\u026Av d\u02C8\u0251\u02D0l\u025Az."},
        // phrases
        {"of course", "\u0259v k\u02C8\u0254\u02D0\u0279s"},
        {"Thank you.", "\u03B8\u02C8\u00E6\u014Bk ju\u02D0."},
    };
    for (const auto& r : table) EXPECT_EQ(g2p.phonemize(r.text), r.phonemes) << r.text;
}

TEST_F(LuxTtsShippedG2p, SynthesizesPlainEnglishWithTheStandInModels) {
    tavro::testsupport::TempDir dir;
    luxtts_test::copyRepo(dir.path());
    const std::string prompt = dir.file("prompt.wav");
    tavro::testsupport::writeWav(prompt, luxtts_test::tone(3.0, 0.2), 1, 24000, true);
    env.unset("VOCALITH_LUXTTS_VARIANT");
    vocalith::test::LogCapture log;

    LuxTtsManager manager(fs::path(dir.path()));
    manager.initialize();
    const auto result = manager.synthesize("The wind is cold today. Please close the window, and read the note.",
                                           prompt, "I have read the record of the meeting twice.", 1.0f, 42);
    EXPECT_EQ(result.sampleRate, 48000);
    EXPECT_FALSE(result.samples.empty());
    EXPECT_GT(result.generatedFrames, 0);
    EXPECT_FALSE(log.contains("Skipped OOV phoneme tokens")) << "the shipped lexicon wrote a symbol tokens.txt lacks";
}

// An abbreviation's point is no part of the phonemes: a sentence with abbreviations in their
// context sounds as the same sentence written out, and its only point is the one that ends it.
TEST_F(LuxTtsShippedG2p, AbbreviationsSoundAsTheirWordsWithNoPointInside) {
    const LuxTtsG2p g2p;
    const ShippedReading sameAs[] = {
        {"Mrs. Jones called.", "misess Jones called."},
        {"Ask Dr. Lee about it.", "Ask doctor Lee about it."},
        {"Mr.Smith waved.", "mister Smith waved."},
        {"The shop is on Elm St. near the bank.", "The shop is on Elm street near the bank."},
        {"St. Louis is in Missouri.", "saint Louis is in Missouri."},
        {"He is 6 ft tall.", "He is six feet tall."},
        {"Gen Z shops online.", "gen Z shops online."},
        {"Louis XIV built Versailles.", "Louis the fourteenth built Versailles."},
        {"Read Chapter XII tonight.", "Read Chapter twelve tonight."},
        {"We met at 5 p.m. in the U.S. yesterday.", "We met at five PM in the US yesterday."},
        {"Bring pens, paper, etc. to class.", "Bring pens, paper, et cetera to class."},
        {"Prof. Adams and Ms. Lee spoke.", "professor Adams and miz Lee spoke."},
        {"John F. Kennedy spoke.", "John F Kennedy spoke."},
        {"Acme Co. Ltd. was sold.", "Acme company limited was sold."},
    };
    auto onlyFinalPoint = [](const std::string& phonemes) {
        const std::size_t point = phonemes.find('.');
        return (point == std::string::npos || point + 1 == phonemes.size()) &&
               phonemes.find("d\u02C8\u0251\u02D0t") == std::string::npos;
    };
    for (const auto& r : sameAs) {
        const std::string phonemes = g2p.phonemize(r.text);
        EXPECT_TRUE(onlyFinalPoint(phonemes)) << r.text << ": " << phonemes;
        EXPECT_EQ(phonemes, g2p.phonemize(r.phonemes)) << r.text;
    }
    // "co-" is a prefix, said as such.
    EXPECT_NE(g2p.phonemize("She is a co-founder.").find(g2p.phonemize("co") + g2p.phonemize("founder")), std::string::npos);
    // Every entry of the table where it is read and where it is not.
    for (const auto& a : luxtts_words::kAbbreviations) {
        std::string word(a.written);
        word[0] = static_cast<char>(word[0] - 'a' + 'A');
        std::vector<std::string> texts{"We saw Acme " + word + ". today.", "It is 7 " + word + ". wide.",
                                       "We saw " + word + ". today."};
        if (!a.beforeName.empty()) texts.push_back("We asked " + word + ". Smith about it.");
        for (const std::string& text : texts) {
            const std::string phonemes = g2p.phonemize(text);
            EXPECT_TRUE(onlyFinalPoint(phonemes)) << text << ": " << phonemes;
        }
    }
}

// Every word the English normalizer can write has a pronunciation of its own, and no letters are
// said as a Roman numeral ("vi" is a word, not "Roman six").
TEST_F(LuxTtsShippedG2p, HoldsEveryWordTheNormalizerWritesAndNoRomanNumeralReadings) {
    const LuxTtsG2p g2p;
    for (const std::string& word : luxtts_words::vocabulary()) EXPECT_NE(g2p.lookup(word), nullptr) << word;
    auto unstressed = [](const std::string& pron) {
        std::string out;
        for (std::size_t i = 0; i < pron.size(); ++i)
            if (pron.compare(i, 2, "\u02C8") != 0 && pron.compare(i, 2, "\u02CC") != 0)
                out += pron[i];
            else
                ++i;
        return out;
    };
    const auto* roman = g2p.lookup("roman");
    ASSERT_NE(roman, nullptr);
    const std::string romanWord = unstressed(roman->mid) + " ";
    for (const auto& [word, row] : g2p.entries())
        EXPECT_FALSE(unstressed(row.mid).starts_with(romanWord)) << word << " " << row.mid;
    for (const char* word : {"vi", "xi", "iv", "ix", "xiv", "xvi"}) EXPECT_EQ(g2p.lookup(word), nullptr) << word;
    EXPECT_NE(g2p.lookup("mix"), nullptr);
}

}  // namespace
