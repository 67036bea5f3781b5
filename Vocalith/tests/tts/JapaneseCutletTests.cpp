// Kana romanization, number reading and the text-level steps of the phoneme assembly.
#include <gtest/gtest.h>

#include "tts/g2p/JapaneseCutlet.hpp"
#include "tts/g2p/JapaneseNumberReader.hpp"

namespace vocalith {
namespace {

using Word = JapaneseCutlet::Word;
using Token = JapaneseCutlet::Token;

TEST(JapaneseCutletRomajiTest, KanaWordsByTheirNeighbours) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"きゃ", "kʲa"}, {"きぇ", "kʲe"}, {"てゃ", "tja"}, {"こんにちは", "koɲɲiʨiha"},
        {"かった", "kaʔta"}, {"かっ", "kaʔ"},
        {"さんぱ", "sampa"}, {"さんか", "saŋka"}, {"さんに", "saɲɲi"}, {"さんな", "sanna"},
        {"さんさ", "saɴsa"}, {"さん", "saɴ"}, {"さんじゃ", "saɲʥa"}, {"さんあ", "saɴa"},
        {"らーめん", "ɾaːmeɴ"},
        {"かゝ", "kaka"}, {"かゞ", "kaɡa"}, {"まゞ", "ma"}, {"か々", "ka"}, {"ゝ", ""}, {"かヽ", "kaka"},
        {"っゃ", ""}, {"ゃ", ""}, {"あぃ", "i"},
        {"ゔゅ", "bʲɨ"}, {"は", "ha"}, {"を", "o"}, {"へ", "he"}, {"ゔ", "vɯ"},
        {"か\u3099", "ɡa"}, {"\u3099", ""},
        {"ふぁみりー", "ɸamʲiɾʲiː"},
    };
    for (const auto& [hira, phonemes] : cases)
        EXPECT_EQ(JapaneseCutlet::romajiWord({"かな", hira, JapaneseCutlet::kanaCharType}), phonemes) << hira;
}

TEST(JapaneseCutletRomajiTest, WordsByCategory) {
    EXPECT_EQ(JapaneseCutlet::romajiWord({"AI", "えーあい", JapaneseCutlet::kanaCharType}), "AI");
    EXPECT_EQ(JapaneseCutlet::romajiWord({"3D", "", 2}), "3D");
    EXPECT_EQ(JapaneseCutlet::romajiWord({"「", "", JapaneseCutlet::symbolCharType}), "“");
    EXPECT_EQ(JapaneseCutlet::romajiWord({"★！", "", JapaneseCutlet::symbolCharType}), "★!");
    EXPECT_EQ(JapaneseCutlet::romajiWord({"・", "", JapaneseCutlet::symbolCharType}), " ");
    EXPECT_EQ(JapaneseCutlet::romajiWord({"猫", "ねこ", 2}), "");
    EXPECT_EQ(JapaneseCutlet::romajiWord({"ネコ", "ねこ", JapaneseCutlet::katakanaCharType}), "");
}

TEST(JapaneseCutletRomajiTest, SingleMappingAndKatakanaShift) {
    EXPECT_EQ(JapaneseCutlet::singleMapping(std::nullopt, "き", std::string("ゃ")), std::nullopt);
    EXPECT_EQ(JapaneseCutlet::singleMapping(std::string("き"), "ゃ", std::nullopt), "kʲa");
    EXPECT_EQ(JapaneseCutlet::singleMapping(std::nullopt, "ー", std::nullopt), "ː");
    EXPECT_EQ(JapaneseCutlet::singleMapping(std::nullopt, "漢", std::nullopt), std::nullopt);
    EXPECT_EQ(JapaneseCutlet::katakanaToHiragana("カタカナー・ァヶヷヽヾabc"), "かたかなー・ぁゖヷヽヾabc");
    EXPECT_EQ(JapaneseCutlet::kanaTable().size(), 189u);
}

TEST(JapaneseNumberReaderTest, Readings) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"0", "ゼロ"}, {"000", "ゼロ"}, {"007", "なな"}, {"1,000", "せん"}, {"", ""}, {",,", ""},
        {"10", "じゅう"}, {"11", "じゅういち"}, {"20", "にじゅう"}, {"99", "きゅうじゅうきゅう"},
        {"100", "ひゃく"}, {"101", "ひゃくいち"}, {"110", "ひゃくじゅう"}, {"300", "さんびゃく"},
        {"650", "ろっぴゃくごじゅう"}, {"1000", "せん"}, {"1001", "せんいち"}, {"3000", "さんぜん"},
        {"8888", "はっせんはっぴゃくはちじゅうはち"}, {"2019", "にせんじゅうきゅう"},
        {"10000", "いちまん"}, {"11000", "いちまんいっせん"}, {"10000000", "いっせんまん"},
        {"123456789", "いちおくにせんさんびゃくよんじゅうごまんろくせんななひゃくはちじゅうきゅう"},
        {"100000000", "いちおく"}, {"100010000", "いちおくいちまん"},
        {"1234567890", "いちにさんよんごろくななはちきゅうゼロ"},
    };
    for (const auto& [digits, kana] : cases) EXPECT_EQ(JapaneseNumberReader::hiragana(digits), kana) << digits;
}

TEST(JapaneseCutletAssemblyTest, FoldingHalfWidthForms) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"ｶﾞｷﾞ", "ガギ"}, {"アｶﾞイ｡", "アガイ。"}, {"～1", "〜1"}, {"～a", "～a"}, {"～１", "〜１"},
        {"ＡＢ１２", "ＡＢ１２"}, {"ﾊﾟﾝ ﾀﾞ", "パン ダ"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(JapaneseCutlet::foldingHalfWidthForms(in), out) << in;
}

TEST(JapaneseCutletAssemblyTest, NormalizeReadsDigitRuns) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"3人", " さん人"}, {"２０", " にじゅう"}, {"〜1", "から いち"}, {"～a", "~a"}, {"ㇰㇳ", "クト"},
        {"1と22", " いちと にじゅうに"}, {"ＡＩ", "AI"}, {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(JapaneseCutlet::normalize(in), out) << in;
    EXPECT_TRUE(JapaneseCutlet::isDecimalDigit("٣"));
    EXPECT_FALSE(JapaneseCutlet::isDecimalDigit("三"));
    EXPECT_FALSE(JapaneseCutlet::isDecimalDigit("12"));
}

std::string joined(const std::vector<Token>& tokens) {
    std::string out;
    for (const auto& t : tokens) out += t.surface + (t.space ? " " : "");
    return out;
}

TEST(JapaneseCutletAssemblyTest, TokensMergeListedWordsAndSpacePunctuation) {
    const std::vector<Word> noodles{{"ら", "ら", 6}, {"ーめん", "ーめん", 6}, {"です", "です", 6}};
    EXPECT_EQ(joined(JapaneseCutlet::romajiTokens(noodles, {})), "ɾa ːmeɴ desɨ ");
    EXPECT_EQ(joined(JapaneseCutlet::romajiTokens(noodles, {"らーめん"})), "ɾaːmeɴ desɨ ");
    EXPECT_EQ(joined(JapaneseCutlet::romajiTokens(noodles, {"らーめんです"})), "ɾaːmendesɨ ");  // ん before で once merged
    // ん takes its sound from the next kana once two words are one.
    const std::vector<Word> san{{"さん", "さん", 6}, {"ぱ", "ぱ", 6}, {"猫", "ねこ", 2}, {"ぱ", "ぱ", 6}};
    EXPECT_EQ(joined(JapaneseCutlet::romajiTokens(san, {"さんぱ", "猫ぱ"})), "sampa  pa ");

    const std::vector<Word> quoted{{"今日", "きょう", 6}, {"「", "「", 3}, {"天気", "てんき", 6},
                                   {"」", "」", 3}, {"。", "。", 6}};
    const auto tokens = JapaneseCutlet::romajiTokens(quoted, {});
    EXPECT_EQ(tokens, (std::vector<Token>{{"kʲoɯ", true}, {"“", false}, {"teŋkʲi", false}, {"”", false}, {".", true}}));
    const std::vector<Word> dot{{"・", "・", 3}, {"か", "か", 6}, {"（", "（", 3}, {"か", "か", 6}};
    EXPECT_EQ(JapaneseCutlet::romajiTokens(dot, {}),
              (std::vector<Token>{{" ", false}, {"ka", true}, {"(", false}, {"ka", true}}));
}

TEST(JapaneseCutletAssemblyTest, SpacesAroundTheGlottalStop) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"maʔ te", "maʔte"}, {"a ʔa", "aʔa"}, {". ʔa", ". ʔa"}, {"… ʔa", "… ʔa"}, {" ʔa", " ʔa"},
        {"aʔ “b", "aʔ “b"}, {"aʔ \"b", "aʔ \"b"}, {"aʔ ", "aʔ"}, {"a b", "a b"}, {"ʔ ʔ", "ʔʔ"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(JapaneseCutlet::removingSpacesAroundGlottalStop(in), out) << in;
}

}  // namespace
}  // namespace vocalith
