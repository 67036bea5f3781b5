#include <gtest/gtest.h>

#include "ChatterboxTestSupport.hpp"
#include "testsupport/ProcessDriver.hpp"
#include "tts/chatterbox/ChatterboxTokenizer.hpp"
#include "runtime/BytePairMerge.hpp"

namespace vocalith {
namespace {

using namespace cbtest;
namespace fs = std::filesystem;
using Ids = std::vector<std::int64_t>;

class ChatterboxTokenizerTest : public ::testing::Test {
protected:
    ChatterboxTokenizer make(const nlohmann::json& j) {
        writeJson(path, j);
        return ChatterboxTokenizer(path);
    }
    tavro::testsupport::TempDir dir;
    fs::path path = fs::path(dir.path()) / "tokenizer.json";
};

TEST(ChatterboxPuncNormTest, CleansText) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"", "You need to add some text for me to talk."},
        {"  \n\t ", "."},
        {"hello   world", "Hello world."},
        {"wait... what", "Wait,  what."},
        {"word ...", "Word,"},
        {"left - right", "Left, right."},
        {"a;b:c", "A, b,c."},
        {"\u201Cquoted\u201D \u2018it\u2019", "\"quoted\" 'it'."},
        {"em\u2014en\u2013dash", "Em-en-dash."},
        {"done\u3002", "Done\u3002"},
        {"Really?", "Really?"},
        {" lower", "lower."},  // the first character is the space: no capital
        {"\u00e9t\u00e9", "\u00c9t\u00e9."},
        {"3 apples", "3 apples."},
        {"a\u2026b", "A, b."},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(ChatterboxTokenizer::puncNorm(in), out) << in;
}

TEST_F(ChatterboxTokenizerTest, EncodesWithLanguageTagSpacesMergesAndUnknowns) {
    const auto tok = make(tokenizerJson());
    EXPECT_EQ(tok.unkId(), 1);
    // "[en]", "the" (t h -> th, th e -> the), "[SPACE]", "c", "a", "t", ".".
    EXPECT_EQ(tok.encode("The cat.", "EN"), (Ids{3, 51, 2, 12, 10, 29, 40}));
    // Two spaces give two "[SPACE]" ids; "é" decomposes to "e" and a combining mark (unknown).
    EXPECT_EQ(tok.encode("A,  b", "en"), (Ids{3, 10, 41, 2, 2, 11}));
    EXPECT_EQ(tok.encode("\u00e9", "fr"), (Ids{4, 14, 1}));
    // Written by the user in capitals, an added token is lowercased before the split: plain text.
    EXPECT_EQ(tok.encode("[SPACE]", "en"), (Ids{3, 1, 28, 25, 10, 12, 14, 1}));
    // A "[" that starts no added token is a piece of its own before a word.
    EXPECT_EQ(tok.encode("[x", "en"), (Ids{3, 1, 33}));
    // An unknown language tag is tokenized as text.
    EXPECT_EQ(tok.encode("a", "de"), (Ids{1, 13, 14, 1, 10}));
    // Compatibility decomposition: the ligature "ﬁ" is "f" "i".
    EXPECT_EQ(tok.encode("\uFB01", "en"), (Ids{3, 15, 18}));
}

TEST_F(ChatterboxTokenizerTest, MergeLoopTakesTheLeftmostBestPairOnePerPass) {
    auto j = tokenizerJson();
    j["model"]["merges"] = {"a a", {"b", "c"}, 17, {"x"}, "aa a"};  // non-keys still use up a rank
    j["model"]["vocab"]["aa"] = 60;
    j["model"]["vocab"]["aaa"] = 61;
    const auto tok = make(j);
    EXPECT_EQ(tok.mergeRank().at("a a"), 0);
    EXPECT_EQ(tok.mergeRank().at("b c"), 1);
    EXPECT_EQ(tok.mergeRank().at("aa a"), 4);
    EXPECT_EQ(mergeBytePairs({"a", "a", "a"}, {{"a a", 0}}),
              (std::vector<std::string>{"aa", "a"}));
    EXPECT_EQ(tok.encode("aaaa", "en"), (Ids{3, 60, 60}));
    EXPECT_EQ(tok.encode("aaa", "en"), (Ids{3, 61}));
}

TEST_F(ChatterboxTokenizerTest, FileWithoutMergesOrUnkLoads) {
    auto j = tokenizerJson();
    j["model"].erase("merges");
    j["model"]["vocab"].erase("[UNK]");
    j.erase("added_tokens");
    const auto tok = make(j);
    EXPECT_EQ(tok.unkId(), 1);
    EXPECT_TRUE(tok.addedTokens().empty());
    EXPECT_EQ(tok.encode("the", "en"), (Ids{1, 14, 23, 1, 29, 17, 14}));
}

TEST_F(ChatterboxTokenizerTest, AddedTokensLongestFirst) {
    auto j = tokenizerJson();
    j["added_tokens"].push_back({{"id", 7}, {"content", "[en][SPACE]"}});
    const auto tok = make(j);
    ASSERT_EQ(tok.addedTokens().size(), 4u);
    EXPECT_EQ(tok.addedTokens()[0].content, "[en][SPACE]");
    EXPECT_EQ(tok.addedTokens()[1].content, "[SPACE]");
    EXPECT_EQ(tok.encode(" a", "en"), (Ids{7, 10}));
    EXPECT_EQ(tok.encode("a b", "en"), (Ids{3, 10, 2, 11}));
    // A value that is not an array of objects means no added tokens at all.
    j["added_tokens"] = {{{"id", 2}, {"content", "[SPACE]"}}, 5};
    EXPECT_TRUE(make(j).addedTokens().empty());
}

TEST_F(ChatterboxTokenizerTest, RefusesMalformedFiles) {
    auto emptyContent = tokenizerJson();
    emptyContent["added_tokens"].push_back({{"id", 9}, {"content", ""}});
    auto noContent = tokenizerJson();
    noContent["added_tokens"].push_back(nlohmann::json::object());
    auto floatId = tokenizerJson();
    floatId["model"]["vocab"]["z"] = 1.5;
    const std::vector<std::pair<nlohmann::json, std::string>> cases{
        {emptyContent, "tokenizer json: empty added_tokens content"},
        {noContent, "tokenizer json: malformed added_tokens entry"},
        {floatId, "tokenizer json: non-integer id for vocab entry 'z'"},
        {nlohmann::json::array(), "tokenizer json missing model.vocab"},
        {{{"model", {{"merges", nlohmann::json::array()}}}}, "tokenizer json missing model.vocab"},
        {{{"model", {{"vocab", nlohmann::json::array()}}}}, "tokenizer json missing model.vocab"},
    };
    for (const auto& [json, message] : cases) {
        writeJson(path, json);
        expectMalformed([&] { ChatterboxTokenizer t(path); }, message);
    }
    // Text that is not JSON, or no file: refused naming it.
    for (const auto& [file, text, why] :
         {std::tuple<const char*, const char*, const char*>{"tokenizer.json", "{not json", "tokenizer.json: not valid JSON: "},
          {"absent.json", nullptr, "absent.json: cannot open"}}) {
        const fs::path at = fs::path(dir.path()) / file;
        if (text) writeBytes(at, text);
        try {
            ChatterboxTokenizer t(at);
            ADD_FAILURE() << "loaded " << file;
        } catch (const ChatterboxError& e) {
            EXPECT_NE(std::string(e.what()).find(why), std::string::npos) << e.what();
        }
    }
}

TEST_F(ChatterboxTokenizerTest, ValidateChecksEveryIdAgainstTheTableRows) {
    const auto tok = make(tokenizerJson());
    EXPECT_NO_THROW(tok.validate(52));
    expectMalformed([&] { tok.validate(51); }, "tokenizer vocab id 51 for 'the' outside 0..<51");
    auto j = tokenizerJson();
    j["added_tokens"].push_back({{"id", -1}, {"content", "[xx]"}});
    expectMalformed([&] { make(j).validate(52); }, "tokenizer added-token id -1 for '[xx]' outside 0..<52");
    j = tokenizerJson();
    j["model"]["vocab"].erase("[UNK]");
    j["model"]["vocab"]["[UNK]"] = 52;
    j["model"]["vocab"].erase("the");
    expectMalformed([&] { make(j).validate(52); }, "tokenizer vocab id 52 for '[UNK]' outside 0..<52");
    const nlohmann::json tiny = {{"model", {{"vocab", {{"a", 0}}}}}};
    expectMalformed([&] { make(tiny).validate(1); }, "tokenizer [UNK] id 1 out of range");
}

}  // namespace
}  // namespace vocalith
