// The lattice tokenizer over fixture dictionaries: cheapest paths on chosen costs, blanks,
// unknown-word offers by category flags, and ties.
#include <gtest/gtest.h>

#include "JapaneseDictionaryWriter.hpp"
#include "testsupport/ProcessDriver.hpp"
#include "tts/g2p/JapaneseTokenizer.hpp"

namespace vocalith {
namespace {

using test::FixtureDictionary;
using test::MecabToken;

std::vector<std::string> surfaces(const std::vector<JapaneseTokenizer::Word>& words) {
    std::vector<std::string> out;
    for (const auto& w : words) out.push_back(w.surface);
    return out;
}

class JapaneseTokenizerTest : public ::testing::Test {
protected:
    JapaneseTokenizer open(const FixtureDictionary& fixture) {
        const std::filesystem::path folder = std::filesystem::path(dir.path()) / std::to_string(++count);
        fixture.write(folder);
        return JapaneseTokenizer(std::make_shared<const JapaneseMecabDictionary>(folder));
    }
    tavro::testsupport::TempDir dir;
    int count = 0;
};

TEST_F(JapaneseTokenizerTest, PicksTheCheapestPathOverWordAndConnectionCosts) {
    struct Case {
        std::map<std::pair<std::uint16_t, std::uint16_t>, std::int16_t> connections;
        std::int16_t tokyoCost;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases{
        {{}, 100, {"東京", "都"}},                        // 200 against 400
        {{{{1, 2}, 500}}, 100, {"東", "京都"}},           // a costly join of 東京 and 都
        {{{{2, 0}, 1000}}, 100, {"東", "京都"}},          // a costly end after 都
        {{{{1, 2}, 150}}, 100, {"東京", "都"}},           // 350 against 400
        {{{{1, 2}, 201}}, 100, {"東", "京都"}},           // 401 against 400
        {{}, 250, {"東京", "都"}},                        // 350 against 400
        {{}, 301, {"東", "京都"}},                        // 401 against 400
    };
    for (const Case& c : cases) {
        FixtureDictionary fixture = FixtureDictionary::everyday();
        fixture.system.erase("東京");
        fixture.system["東京"] = {{1, 1, c.tokyoCost, "名詞,トーキョー,トウキョウ"}};
        fixture.system["都"] = {{2, 2, 100, "名詞,ト,ト"}};
        fixture.system["東"] = {{1, 3, 300, "名詞,ヒガシ,ヒガシ"}};
        fixture.system["京都"] = {{3, 3, 100, "名詞,キョート,キョウト"}};
        fixture.connections = c.connections;
        EXPECT_EQ(surfaces(open(fixture).tokenize("東京都")), c.expected) << c.tokyoCost;
    }
}

TEST_F(JapaneseTokenizerTest, ReadsDictionaryWordsAndSkipsBlanks) {
    const JapaneseTokenizer tokenizer = open(FixtureDictionary::everyday());
    const auto words = tokenizer.tokenize("今日は良い天気です。");
    EXPECT_EQ(surfaces(words), (std::vector<std::string>{"今日", "は", "良い", "天気", "です", "。"}));
    ASSERT_EQ(words.size(), 6u);
    EXPECT_EQ(words[0], (JapaneseTokenizer::Word{"今日", "キョー", "キョウ", 2, false}));
    EXPECT_EQ(words[1].pron, "ワ");
    EXPECT_EQ(words[5], (JapaneseTokenizer::Word{"。", "", "", 3, false}));  // "*" columns read empty

    EXPECT_EQ(surfaces(tokenizer.tokenize("今日 \u3000は\n")), (std::vector<std::string>{"今日", "は"}));
    EXPECT_TRUE(tokenizer.tokenize("").empty());
    EXPECT_TRUE(tokenizer.tokenize(" \t\u3000\n").empty());
}

TEST_F(JapaneseTokenizerTest, UnknownWordsComeFromTheCategoryTemplateWithoutItsReading) {
    const JapaneseTokenizer tokenizer = open(FixtureDictionary::everyday());
    const auto words = tokenizer.tokenize("猫AI");
    ASSERT_EQ(words.size(), 2u);
    EXPECT_EQ(words[0], (JapaneseTokenizer::Word{"猫", "", "", 2, true}));
    EXPECT_EQ(words[1], (JapaneseTokenizer::Word{"AI", "", "", 5, true}));
}

TEST_F(JapaneseTokenizerTest, UnknownWordLengthsFollowTheGroupAndLengthFields) {
    struct Case {
        bool group;
        std::uint32_t length;
        bool invoke;
        std::int16_t templateCost;
        std::map<std::string, std::vector<MecabToken>> words;
        std::string text;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases{
        {true, 2, false, 1000, {}, "アイウエオ", {"アイウエオ"}},
        {true, 2, false, -1000, {}, "アイウエオ", {"ア", "イ", "ウ", "エ", "オ"}},
        {true, 2, false, 1000, {{"ウエオ", {{1, 1, -500, "x,ウエオ,ウエオ"}}}}, "アイウエオ", {"アイ", "ウエオ"}},
        {false, 2, false, 1000, {}, "アイウエ", {"アイ", "ウエ"}},
        {false, 0, false, 1000, {}, "アイ", {"ア", "イ"}},
        {true, 0, false, 1000, {}, "アイ ウ", {"アイ", "ウ"}},
        {false, 0, false, 1000, {{"アイ", {{1, 1, 5000, "x,アイ,アイ"}}}}, "アイ", {"アイ"}},
    };
    for (const Case& c : cases) {
        FixtureDictionary fixture = FixtureDictionary::everyday();
        fixture.system = c.words;
        if (fixture.system.empty()) fixture.system["。"] = {{1, 1, 0, "*"}};
        fixture.unknown["KATAKANA"] = {{2, 2, c.templateCost, "未知語,ミチ,ミチ"}};
        fixture.info = [&c](char32_t ch) {
            if (ch >= U'ア' && ch <= U'オ') return test::charInfoWord(1u << 7, 7, c.length, c.group, c.invoke);
            return FixtureDictionary::categoryInfo(ch);
        };
        EXPECT_EQ(surfaces(open(fixture).tokenize(c.text)), c.expected) << c.text << " " << c.templateCost;
    }
}

// A run of one category is offered whole from each of its characters; a long run is scanned once.
TEST_F(JapaneseTokenizerTest, LongRunsOfOneCategoryStayOneUnknownWord) {
    FixtureDictionary fixture = FixtureDictionary::everyday();
    fixture.system = {{"。", {{1, 1, 0, "*"}}}};
    fixture.unknown["KATAKANA"] = {{2, 2, 1000, "未知語,ミチ,ミチ"}};
    fixture.info = [](char32_t ch) {
        if (ch >= U'ア' && ch <= U'オ') return test::charInfoWord(1u << 7, 7, 2, true, false);
        return FixtureDictionary::categoryInfo(ch);
    };
    const JapaneseTokenizer tokenizer = open(fixture);
    std::string run;
    for (int i = 0; i < 100'000; ++i) run += (i % 2 ? "イ" : "ア");
    const auto words = tokenizer.tokenize(run + "。" + run);
    ASSERT_EQ(words.size(), 3u);
    EXPECT_EQ(words[0].surface, run);
    EXPECT_TRUE(words[0].isUnknown);
    EXPECT_EQ(words[1].surface, "。");
    EXPECT_EQ(words[2].surface, run);
}

TEST_F(JapaneseTokenizerTest, InvokeFlagOffersUnknownWordsBesideDictionaryWords) {
    for (const bool invoke : {false, true}) {
        FixtureDictionary fixture = FixtureDictionary::everyday();
        fixture.system["アイ"] = {{1, 1, 5000, "x,アイ,アイ"}};
        fixture.info = [invoke](char32_t ch) {
            if (ch >= U'ア' && ch <= U'オ') return test::charInfoWord(1u << 7, 7, 0, true, invoke);
            return FixtureDictionary::categoryInfo(ch);
        };
        const auto words = open(fixture).tokenize("アイ");
        ASSERT_EQ(words.size(), 1u);
        EXPECT_EQ(words[0].isUnknown, invoke);
        EXPECT_EQ(words[0].pron, invoke ? "" : "アイ");
    }
}

TEST_F(JapaneseTokenizerTest, CharactersBeyondTheTableUseTheInformationOfNul) {
    FixtureDictionary fixture = FixtureDictionary::everyday();
    fixture.info = [](char32_t ch) {
        if (ch == 0) return test::charInfoWord(1u << 3, 3, 0, true, true);
        return FixtureDictionary::categoryInfo(ch);
    };
    const JapaneseTokenizer tokenizer = open(fixture);
    const auto emoji = tokenizer.tokenize("😀😀");
    ASSERT_EQ(emoji.size(), 1u);
    EXPECT_EQ(emoji[0], (JapaneseTokenizer::Word{"😀😀", "", "", 3, true}));
    const auto currency = tokenizer.tokenize("¤");
    ASSERT_EQ(currency.size(), 1u);
    EXPECT_EQ(currency[0].charType, 0);
}

TEST_F(JapaneseTokenizerTest, EqualTotalsKeepTheLastNodeMadeFirst) {
    const std::vector<std::pair<std::int16_t, std::vector<std::string>>> cases{
        {100, {"ab"}}, {99, {"ab"}}, {101, {"a", "b"}}};
    for (const auto& [cost, expected] : cases) {
        FixtureDictionary fixture = FixtureDictionary::everyday();
        fixture.system["ab"] = {{1, 1, cost, "x,エービー,エービー"}};
        fixture.system["a"] = {{1, 1, 50, "x,エー,エー"}};
        fixture.system["b"] = {{1, 1, 50, "x,ビー,ビー"}};
        EXPECT_EQ(surfaces(open(fixture).tokenize("ab")), expected) << cost;
    }
}

TEST_F(JapaneseTokenizerTest, AGapThatNoWordCoversLeavesNoPath) {
    FixtureDictionary fixture = FixtureDictionary::everyday();
    fixture.unknown.erase("KANJI");
    const JapaneseTokenizer tokenizer = open(fixture);
    EXPECT_TRUE(tokenizer.tokenize("今日猫").empty());
    EXPECT_EQ(surfaces(tokenizer.tokenize("今日")), (std::vector<std::string>{"今日"}));
}

}  // namespace
}  // namespace vocalith
