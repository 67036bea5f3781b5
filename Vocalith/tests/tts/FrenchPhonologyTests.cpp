// Word-level French rules: stress, vowel start, liaison, spelling and the IPA rewrite.
#include <gtest/gtest.h>

#include "tts/textfront/FrenchPhonology.hpp"

namespace vocalith {
namespace {

using F = FrenchPhonology;
using Stress = F::Stress;

TEST(FrenchStress, MarkGoesBeforeTheLastVowelButNotOnAFinalSchwa) {
    EXPECT_EQ(F::addStress("pəti", Stress::primary), "pətˈi");
    EXPECT_EQ(F::addStress("pɔʁtə", Stress::primary), "pˈɔʁtə");
    EXPECT_EQ(F::addStress("ə", Stress::primary), "ˈə");
    EXPECT_EQ(F::addStress("avɛk", Stress::secondary), "avˌɛk");
    EXPECT_EQ(F::addStress("pst", Stress::primary), "pst");
    EXPECT_EQ(F::addStress("pɔʁtə", Stress::none), "pɔʁtə");
    EXPECT_EQ(F::stripStress("ˌɛsˈɛf"), "ɛsɛf");
}

TEST(FrenchStress, VowelStartSkipsMarksAndCountsGlides) {
    EXPECT_TRUE(F::startsWithVowel("ˈami"));
    EXPECT_TRUE(F::startsWithVowel("jø"));
    EXPECT_TRUE(F::startsWithVowel("wa"));
    EXPECT_FALSE(F::startsWithVowel("ʁɔ"));
    EXPECT_FALSE(F::startsWithVowel(""));
    EXPECT_FALSE(F::startsWithVowel("ˈ"));
}

TEST(FrenchLiaison, FinalConsonantBeforeAVowel) {
    const std::vector<std::tuple<std::string, std::string, std::string>> cases{
        {"les", "le", "lez"},        {"amis", "ami", "ami"},       {"mais", "mɛ", "mɛz"},
        {"six", "sis", "siz"},       {"grandes", "ɡʁɑ̃d", "ɡʁɑ̃dz"}, {"douces", "dus", "dusz"},
        {"bon", "bɔ̃", "bɔ̃n"},        {"mangent", "mɑ̃ʒ", "mɑ̃ʒt"},   {"souvent", "suvɑ̃", "suvɑ̃"},
        {"grand", "ɡʁɑ̃", "ɡʁɑ̃t"},     {"avait", "avɛ", "avɛt"},     {"neuf", "nœf", "nœv"},
        {"trop", "tʁo", "tʁop"},     {"beaucoup", "bokˈu", "bokˈup"}, {"table", "tabl", "tabl"},
        {"chat", "ʃa", "ʃa"},        {"dont", "dˈɔ̃", "dˈɔ̃t"},     {"lit", "li", "li"},
        {"", "le", "le"},            {"les", "", ""},              {"jusqu'", "ʒysk", "ʒysk"},
        {"chez", "ʃe", "ʃez"},       {"prend", "pʁɑ̃", "pʁɑ̃"},     {"fait", "fɛt", "fɛt"},
    };
    for (const auto& [word, phonemes, expected] : cases)
        EXPECT_EQ(F::applyLiaison(word, phonemes), expected) << word << " / " << phonemes;
}

TEST(FrenchSpelling, AcronymsOfConsonantsAreSpelledLetterByLetter) {
    for (const char* word : {"SNCF", "B", "TGV", "PCF"}) EXPECT_TRUE(F::isSpelledAcronym(word)) << word;
    for (const char* word : {"A", "Y", "ONU", "Paris", "ABCDEFG", "sncf", "BCDFGH", "3", "ÉTÉ"})
        EXPECT_FALSE(F::isSpelledAcronym(word)) << word;
    EXPECT_EQ(F::spell("sncf"), "ˌɛsˌɛnsˌeˈɛf");
    EXPECT_EQ(F::spell("b"), "bˈe");
    EXPECT_EQ(F::spell("3"), "");
}

TEST(FrenchRewrite, RulesFromTheSpellingAndThePhones) {
    const std::vector<std::tuple<std::string, std::string, std::string>> cases{
        {"ɔptəniʁ", "obtenir", "ɔbtəniʁ"},  // written b before t; ɔ stays in a closed syllable
        {"kɔmɛt", "comète", "komɛt"},
        {"kɔmyn", "commune", "kɔmyn"},  // doubled m keeps ɔ
        {"œʁø", "heureux", "øʁø"},
        {"nœtʁ", "neutre", "nøtʁ"},
        {"œvʁ", "œuvre", "œvʁ"},  // spelled with œ
        {"mɔ̃taɲ", "montagne", "mɔ̃tanj"},
        {"ɔɲɔ̃", "oignon", "onjɔ̃"},
        {"plije", "plier", "plie"},
        {"sel", "selle", "sɛl"},
        {"pti", "petit", "pəti"},
        {"bel", "belle", "bɛl"},
        {"samədi", "samedi", "samdi"},
        {"kot", "côte", "koːt"},
        {"flyt", "flûte", "flyːt"},
        {"gʁɥ", "grue", "ɡʁy"},
        {"ʼaʁ‿i", "", "aʁi"},
        {"pɥisk", "", "pyisk"},
        {"lɔʁsk", "", "lɔʁsk"},
        {"ˈpti", "petit", "ˈpti"},  // a leading mark counts as a scalar: no schwa
    };
    for (const auto& [ipa, word, expected] : cases) EXPECT_EQ(F::mapToEspeak(ipa, word), expected) << ipa << " / " << word;
}

}  // namespace
}  // namespace vocalith
