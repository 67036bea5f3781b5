// English text to StyleTTS2 phonemes: lexicon, letter names, shorthand and the word-reader fallback.
#include <gtest/gtest.h>

#include "../../LogCapture.hpp"
#include "../TtsTestSupport.hpp"
#include "tts/styletts2/StyleTTS2Error.hpp"
#include "tts/styletts2/StyleTTS2Phonemizer.hpp"
#include "tts/textfront/G2PModel.hpp"

namespace {

using vocalith::StyleTTS2Error;
using vocalith::StyleTTS2Phonemizer;
using Map = StyleTTS2Phonemizer::WordMap;

// The word reader's stand-ins in a scratch home, so unknown words get phonemes from it
// ("cat" reads as k, ae, t).
class StyleTTS2PhonemizerTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"G2PEncoder.mlmodelc", "G2PDecoder.mlmodelc", "g2p_vocab.json"})
            home.install(ttstest::g2pModels() / "english" / name);
        vocalith::G2PModel::shared().ensureModelsAvailable();
        platform::oslog::Logger::setDebugEnabled(true);
    }
    void TearDown() override { platform::oslog::Logger::setDebugEnabled(false); }

    static StyleTTS2Phonemizer withLetters(Map words, Map letters) {
        return StyleTTS2Phonemizer(std::move(words), std::move(letters));
    }

    ttstest::ScratchHome home;
    vocalith::test::LogCapture log;
};

const Map letterNames{{"U", {"j", "u"}}, {"S", {"\u025B", "s"}}, {"A", {"A"}}, {"I", {"I"}}, {"N", {"\u025B", "n"}}};

TEST_F(StyleTTS2PhonemizerTest, LexiconEntriesAreFoundByNormalisedKeyAndShorthandIsExpanded) {
    const auto p = withLetters({{"hey", {"h", "A"}}, {"don't", {"d", "O", "n", "t"}}}, {});
    struct Row {
        const char* text;
        const char* phonemes;
    };
    const Row rows[] = {
        {"hey", "he\u026A"},
        {"Hey", "he\u026A"},
        {"HEY!", "he\u026A !"},
        {"  Hey, hey.  ", "he\u026A , he\u026A ."},
        {"Don't", "do\u028Ant"},
        {"   \n ", ""},
        {"!?", "! ?"},
    };
    for (const auto& row : rows) EXPECT_EQ(p.phonemize(row.text), row.phonemes) << row.text;
    EXPECT_EQ(StyleTTS2Phonemizer::expandMisakiShorthand("AOIYWx"),
              "e\u026Ao\u028Aa\u026A\u0254\u026Aa\u028Ax");
    EXPECT_TRUE(log.contains("[StyleTTS2Phonemizer] Phonemized 4 tokens \u2014 lexicon hits: 2, G2P fallback: 0"));
}

TEST_F(StyleTTS2PhonemizerTest, OverridesAndShortInitialismsAreSpelledByLetterNames) {
    const auto p = withLetters({{"ai", {"A"}}}, letterNames);
    EXPECT_EQ(p.phonemize("US"), "ju \u025Bs");
    EXPECT_EQ(p.phonemize("AI"), "e\u026A a\u026A");
    EXPECT_EQ(p.phonemize("NASA"), "\u025Bn e\u026A \u025Bs e\u026A");
    EXPECT_FALSE(log.contains("unspellable"));

    // Missing a letter: the override is logged and the word falls through to the lexicon.
    Map withoutI = letterNames;
    withoutI.erase("I");
    const auto q = withLetters({{"ai", {"A"}}}, withoutI);
    EXPECT_EQ(q.phonemize("AI"), "e\u026A");
    EXPECT_TRUE(log.contains("[StyleTTS2Phonemizer] Letter-name override 'AI' unspellable (missing per-letter lexicon "
                             "entries); falling back to the bundled pronunciation"));

    // A lexicon entry beats spelling; long, mixed-case and digit words are never spelled (a word of
    // capitals glued to a number alone, "NAS4", is a model the text normalizer reads first).
    const auto r = withLetters({{"nasa", {"n", "\u00E6", "s", "\u0259"}}}, letterNames);
    EXPECT_EQ(r.phonemize("NASA"), "n\u00E6s\u0259");
    for (const char* word : {"NASANS", "NaSA", "NAS4X"}) {
        const auto out = r.phonemize(word);
        EXPECT_EQ(out.find("\u025Bn e\u026A"), std::string::npos) << word << " -> " << out;
    }
}

TEST_F(StyleTTS2PhonemizerTest, UnknownWordsGoToTheWordReader) {
    const auto p = withLetters({{"hey", {"h", "A"}}}, {});
    EXPECT_EQ(p.phonemize("hey cat"), "he\u026A k\u00E6t");
    EXPECT_TRUE(log.contains("Phonemized 2 tokens \u2014 lexicon hits: 1, G2P fallback: 1"));

    // Without a lexicon every word is read by the model and no summary is logged.
    const auto bare = withLetters({}, {});
    EXPECT_EQ(bare.phonemize("cat, cat."), "k\u00E6t , k\u00E6t .");
    EXPECT_EQ(log.count("Phonemized"), 1);

    // A word the model reads as nothing keeps its letters, with a notice.
    EXPECT_EQ(bare.phonemize("cat \u00FF"), "k\u00E6t \u00FF");
    EXPECT_TRUE(log.contains("[StyleTTS2Phonemizer] G2P returned nil for '\u00FF'; passing graphemes")) << log.all();

    const auto ids = bare.encode("cat");
    EXPECT_EQ(ids, (std::vector<std::int32_t>{0, 53, 72, 62}));
}

}  // namespace
