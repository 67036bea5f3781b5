// French sentences: phrases, elision, compounds, stress by position, liaison, joining, and the
// fallback reader with its cache.
#include <gtest/gtest.h>

#include <stdexcept>

#include "tts/kokoro/KokoroAneLexicon.hpp"
#include "tts/textfront/FrenchG2P.hpp"
#include "tts/textfront/FrenchPhonology.hpp"

namespace vocalith {
namespace {

KokoroAneLexicon fixtureLexicon() {
    return KokoroAneLexicon({{"les", "le"},
                             {"amis", "ami"},
                             {"homme", "ɔm"},
                             {"peut", "pø"},
                             {"être", "ɛtʁ"},
                             {"avec", "avɛk"},
                             {"pommes", "pɔm"},
                             {"bonjour", "bɔ̃ʒuʁ"},
                             {"monde", "mɔ̃d"},
                             {"héros", "eʁo"},
                             {"il", "il"},
                             {"à", "a"},
                             {"a", "a"},
                             {"grand", "ɡʁɑ̃"},
                             {"ami", "ami"},
                             {"marché", "maʁʃˈe"}},
                            {{"Lyon", "ljɔ̃"}}, {"héros"});
}

std::string read(const std::string& text, const KokoroAneLexicon& lexicon = fixtureLexicon()) {
    return FrenchPhonology::phonemize(
        text, [&](const std::string& w) { return lexicon.contains(w); },
        [&](const std::string& w) { return FrenchPhonology::lookup(w, lexicon); });
}

TEST(FrenchPhonologySentences, FixtureLexiconCases) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"les amis", "lez amˈi"},
        {"tout le monde", "tulmˈɔ̃d"},
        {"Tout le monde.", "tulmˈɔ̃d."},
        {"l'homme", "lˈɔm"},
        {"l’homme", "lˈɔm"},
        {"avec les amis", "avˌɛk lez amˈi"},
        {"avec.", "avˈɛk."},
        {"avec", "avˈɛk"},
        {"peut-être", "pˈøtˈɛtʁ"},
        {"SNCF", "ˌɛsˌɛnsˌeˈɛf"},
        {"Y", "ˈi"},  // a lone Y is read, not spelled
        {"amis xyz les", "amˈi lˈe"},
        {"3 pommes", "pˈɔm"},
        {"Bonjour, monde", "bɔ̃ʒˈuʁ, mˈɔ̃d"},
        {"Bonjour ,monde", "bɔ̃ʒˈuʁ ,mˈɔ̃d"},
        {"« monde »", "“ mˈɔ̃d ”"},
        {"les héros", "le eʁˈo"},  // h aspiré blocks liaison
        {"qu'il", "kˈil"},
        {"jusqu' à", "ʒysk ˈa"},
        {"a-t-il", "atil"},
        {"grand ami", "ɡʁˈɑ̃t amˈi"},
        {"est-ce que", "ɛs kə"},
        {"marché", "maʁʃˈe"},  // an entry's own primary mark is kept
        {"un ami", "œ̃n amˈi"},  // citation override, then nasal liaison
        {"   ", ""},
        {"", ""},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(read(text), expected) << text;
}

TEST(FrenchPhonologyTokens, WordsKeepInnerConnectorsAndMarksStandAlone) {
    using T = FrenchPhonology::Token;
    EXPECT_EQ(FrenchPhonology::tokenize("aujourd'hui, c'est-à-dire jusqu' 3_x!"),
              (std::vector<T>{{"aujourd'hui", true, false},
                              {",", false, false},
                              {"c'est-à-dire", true, true},
                              {"jusqu'", true, true},
                              {"x", true, true},
                              {"!", false, false}}));
    EXPECT_EQ(FrenchPhonology::tokenize("a - b"),
              (std::vector<T>{{"a", true, false}, {"-", false, true}, {"b", true, true}}));
}

TEST(FrenchG2PFallback, UnknownLetterWordsAreAskedOnceAndCached) {
    std::vector<std::string> asked;
    FrenchG2P g2p(fixtureLexicon(), [&](const std::string& w) -> std::optional<std::string> {
        asked.push_back(w);
        if (w == "chats") return "ʃa";
        if (w == "hui") return "ɥi";
        return std::nullopt;
    });
    EXPECT_EQ(g2p.phonemize("les chats"), "le ʃˈa");
    EXPECT_EQ(g2p.phonemize("les chats"), "le ʃˈa");
    EXPECT_EQ(asked, (std::vector<std::string>{"chats"}));

    // The apostrophe word itself is not letters only; its pieces are.
    asked.clear();
    EXPECT_EQ(g2p.phonemize("aujourd'hui"), "yˈi");
    EXPECT_EQ(asked, (std::vector<std::string>{"aujourd", "hui"}));

    // No answer: the word stays silent and is not asked again.
    asked.clear();
    EXPECT_EQ(g2p.phonemize("xyz amis"), "amˈi");
    EXPECT_EQ(g2p.phonemize("xyz amis"), "amˈi");
    EXPECT_EQ(asked, (std::vector<std::string>{"xyz"}));
}

TEST(FrenchG2PFallback, AFailureIsThrownAndTheWordIsRetriedLater) {
    int calls = 0;
    FrenchG2P g2p(fixtureLexicon(), [&](const std::string& w) -> std::optional<std::string> {
        ++calls;
        if (w == "chien" && calls == 2) throw std::runtime_error("model down");
        return w == "chat" ? std::optional<std::string>("ʃa") : std::optional<std::string>("ʃjɛ̃");
    });
    EXPECT_THROW(g2p.phonemize("chat chien"), std::runtime_error);
    EXPECT_EQ(g2p.phonemize("chat chien"), "ʃˈa ʃjˈɛ̃");
    EXPECT_EQ(calls, 3);  // chat was cached before the failure
}

}  // namespace
}  // namespace vocalith
