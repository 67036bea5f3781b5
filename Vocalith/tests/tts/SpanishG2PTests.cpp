// Spanish by rule: letters, syllables, stress, allophones, cross-word assimilation, joining and
// lexicon overrides.
#include <gtest/gtest.h>

#include "tts/kokoro/KokoroAneLexicon.hpp"
#include "tts/textfront/SpanishG2P.hpp"

namespace vocalith {
namespace {

TEST(SpanishG2P, ReadsWordsAndSentencesByRule) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"hola", "ˈola"},
        {"ciudad", "θjuðˈad"},
        {"tienda", "tjˈɛnda"},
        {"bien", "bjˈen"},
        {"universidad", "ˌuniβˌeɾsiðˈad"},
        {"rápidamente", "rˈapiðamˈente"},
        {"hoy", "ˈoɪ"},
        {"rey", "rˈA"},
        {"muy", "mˈuj"},
        {"ahí", "aˈi"},
        {"ring", "rˈiŋ"},
        {"PP", "pˌepˈe"},
        {"ONU", "ˈonu"},
        {"A", "ˈa"},
        {"un banco", "ˈum bˈanko"},
        {"en la casa.", "en la kˈasa."},
        {"pan y", "pˈan i"},
        {"¿Qué?", "¿kˈe?"},
        {"3 casas", "kˈasas"},
        {"sr", "sr"},
        {"cliente", "kliˈɛnte"},
        {"guerra", "ɡˈera"},
        {"llave", "ʎˈaβe"},
        {"ayer", "aʝˈeɾ"},
        {"chico", "ʧˈiko"},
        {"taxi", "tˈaksi"},
        {"niño", "nˈiɲo"},
        {"garçon", "ɡˈaɾkon"},   // ç folds to c, read k before o
        {"honra", "ˈonra"},        // r after n is trilled
        {"apto", "ˈapːto"},
        {"el gato", "el ɣˈato"},
        {"verdad es", "beɾðˈað ˈes"},
        {"«casa»", "“kˈasa”"},
        {"l'amor", "l amˈoɾ"},
        {"  _ 42 ", ""},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(SpanishG2P::phonemize(text, KokoroAneLexicon::empty()), expected) << text;
}

TEST(SpanishG2P, LexiconEntriesAreCopiedWithOnlyTheirEdgesAdjusted) {
    const KokoroAneLexicon lexicon({{"banco", "bˈanko"}, {"de", "XX"}, {"van", "bˈan"}}, {{"gol", "ɡˈol"}});
    // Stressed words come from the lexicon; their first phone follows the previous one.
    EXPECT_EQ(SpanishG2P::phonemize("el banco", lexicon), "el βˈanko");
    EXPECT_EQ(SpanishG2P::phonemize("un banco", lexicon), "ˈum bˈanko");
    EXPECT_EQ(SpanishG2P::phonemize("Gol", lexicon), "ɡˈol");
    // Unstressed words never consult it.
    EXPECT_EQ(SpanishG2P::phonemize("de casa", lexicon), "de kˈasa");
    // The last phone of an entry may change under the next word.
    EXPECT_EQ(SpanishG2P::phonemize("van por casa", lexicon), "bˈam poɾ kˈasa");
}

TEST(SpanishG2P, AdverbEndingsAreReadAFewDeep) {
    using S = SpanishG2P::Stress;
    EXPECT_EQ(SpanishG2P::phonemizeWord("dementemente", S::primary), "dˈemˈentemˈente");
    std::string word = "rápida", expected = "rˈapida";
    for (int endings = 1; endings <= 8; ++endings) {
        word += "mente";
        expected += "mˈente";
        EXPECT_EQ(SpanishG2P::phonemizeWord(word, S::primary), expected) << word;
    }
    // Forty thousand endings are not read one by one: past a few, the rest is one word by rule,
    // with its one stress.
    while (word.size() < 200'000) word += "mente";
    const std::string read = SpanishG2P::phonemize(word, KokoroAneLexicon::empty());
    std::string endings;
    for (int i = 0; i < 8; ++i) endings += "mˈente";
    EXPECT_TRUE(read.ends_with(endings));
    std::size_t marks = 0;
    for (std::size_t at = read.find("ˈ"); at != std::string::npos; at = read.find("ˈ", at + 1)) ++marks;
    EXPECT_EQ(marks, 9u);
}

TEST(SpanishG2PSteps, TokensAcronymsAndFolding) {
    using T = SpanishG2P::Token;
    EXPECT_EQ(SpanishG2P::tokenize("¡Hola, mundo_2!"),
              (std::vector<T>{{"¡", false}, {"Hola", true}, {",", false}, {"mundo", true}, {"!", false}}));
    for (const char* w : {"PP", "B", "PSC", "BBVRT"}) EXPECT_TRUE(SpanishG2P::isAcronym(w)) << w;
    for (const char* w : {"A", "Y", "ONU", "PYM", "Pp", "BCDFGH", "ÇP"}) EXPECT_FALSE(SpanishG2P::isAcronym(w)) << w;
    EXPECT_EQ(SpanishG2P::foldForeign("façade"), "facade");
    EXPECT_EQ(SpanishG2P::foldForeign("àñü"), "añü");
    EXPECT_EQ(SpanishG2P::foldForeign("ωa"), "a");
    EXPECT_EQ(SpanishG2P::spell("Ñ"), "ˈeɲe");
}

TEST(SpanishG2PSteps, AllophonesFollowThePreviousPhone) {
    EXPECT_EQ(SpanishG2P::applyAllophones("ˈbodaɡa", std::nullopt, false), "ˈboðaɣa");
    EXPECT_EQ(SpanishG2P::applyAllophones("ˈbodaɡa", std::string("a"), false), "ˈβoðaɣa");
    EXPECT_EQ(SpanishG2P::applyAllophones("ˈbodaɡa", std::string("a"), true), "ˈβodaɡa");
    EXPECT_EQ(SpanishG2P::applyAllophones("ˈbodaɡa", std::string("m"), true), "ˈbodaɡa");
    EXPECT_EQ(SpanishG2P::applyAllophones("sed", std::string("a"), false), "sed");
    EXPECT_EQ(SpanishG2P::applyAllophones("anfonxa", std::nullopt, false), "amfoŋxa");
    EXPECT_EQ(SpanishG2P::applyAllophones("obteptɾ", std::nullopt, false), "obtepːtɾ");
}

}  // namespace
}  // namespace vocalith
