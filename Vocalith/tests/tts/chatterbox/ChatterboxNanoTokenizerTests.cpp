// The byte-level Nano tokenizer over small tokenizer files written at test time.
#include <gtest/gtest.h>

#include <set>

#include "ChatterboxTestSupport.hpp"
#include "testsupport/ProcessDriver.hpp"
#include "tts/chatterbox/ChatterboxNanoTokenizer.hpp"

namespace vocalith {
namespace {

using namespace cbtest;
namespace fs = std::filesystem;
using Ids = std::vector<std::int64_t>;

class ChatterboxNanoTokenizerTest : public ::testing::Test {
protected:
    ChatterboxNanoTokenizerTest() { writeNanoTokenizer(dirPath); }
    ChatterboxNanoTokenizer make() const {
        return ChatterboxNanoTokenizer(dirPath / "vocab.json", dirPath / "merges.txt", dirPath / "added_tokens.json");
    }
    tavro::testsupport::TempDir dir;
    fs::path dirPath = fs::path(dir.path());
};

TEST(ChatterboxNanoTokenizerTable, BytesToUnicode) {
    const auto table = ChatterboxNanoTokenizer::bytesToUnicode();
    EXPECT_EQ(table[32], "\u0120");
    EXPECT_EQ(table[10], "\u010A");
    EXPECT_EQ(table[0], "\u0100");
    EXPECT_EQ(table[127], "\u0121");
    EXPECT_EQ(table[173], "\u0143");
    EXPECT_EQ(table[33], "!");
    EXPECT_EQ(table[126], "~");
    EXPECT_EQ(table[161], "\u00A1");
    EXPECT_EQ(table[174], "\u00AE");
    EXPECT_EQ(table[255], "\u00FF");
    EXPECT_EQ(std::set<std::string>(table.begin(), table.end()).size(), 256u);
}

TEST(ChatterboxNanoTokenizerPuncNorm, CleansLikeTheModelWasTrained) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "You need to add some text for me to talk."},
        {"  \n\t ", ""},
        {"wait... ok; fine", "Wait... ok; fine."},
        {"time: now", "Time, now."},
        {" hello   world", "hello world."},
        {"so \u2026", "So,"},
        {"\u201CHi\u201D \u2014 yes \u2013 no", "\"Hi\" - yes - no."},
        {"it\u2019s \u2018ok\u2018", "It's 'ok'."},
        {"done!", "Done!"},
        {"end -  ", "End -"},
        {"\u00E9t\u00E9", "\u00C9t\u00E9."},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(ChatterboxNanoTokenizer::puncNorm(in), out) << in;
}

TEST_F(ChatterboxNanoTokenizerTest, EncodesBytesMergesAndAddedTokens) {
    const auto tokenizer = make();
    EXPECT_EQ(tokenizer.mergeRank().size(), 5u);
    EXPECT_EQ(tokenizer.mergeRank().at("H i"), 0);  // the "#" line takes no rank
    EXPECT_EQ(tokenizer.mergeRank().at("\u00C3 \u00A9"), 4);
    const std::pair<const char*, Ids> cases[] = {
        {"Hi", {300}},
        {"hi", {104, 105}},                       // no case folding
        {"Hi the", {300, 302, 101}},              // the space starts the word's first symbol
        {"a   b", {97, 303, 32, 98}},             // all spaces but the last are one piece
        {"a 42", {97, 32, 52, 50}},               // a space and digits form one piece
        {"caf\u00E9", {99, 97, 102, 304}},        // U+00E9 as its two UTF-8 byte symbols, merged
        {"a\u20AC", {97}},                        // symbols missing from the vocabulary are dropped
        {"ab<x>cd", {97, 98, 400, 99, 100}},      // an added token inside a word
        {"<x><x><x>", {402, 400}},                // longest added token first
        {"'s it's", {39, 115, 32, 105, 116, 39, 115}},
    };
    for (const auto& [text, ids] : cases) EXPECT_EQ(tokenizer.encode(text), ids) << text;
    EXPECT_EQ(tokenizer.pieces("a   b"), (std::vector<std::string>{"a", "  ", " b"}));
    EXPECT_EQ(tokenizer.mapBytes("\u00E9"), (std::vector<std::string>{"\u00C3", "\u00A9"}));
    EXPECT_EQ(tokenizer.encode(ChatterboxNanoTokenizer::puncNorm(" hi")), (Ids{104, 105, 46}));
    EXPECT_EQ(tokenizer.encode(ChatterboxNanoTokenizer::puncNorm("hi")), (Ids{300, 46}));
}

TEST_F(ChatterboxNanoTokenizerTest, ValidateChecksEveryIdAgainstTheTable) {
    const auto tokenizer = make();
    EXPECT_NO_THROW(tokenizer.validate(403));
    EXPECT_EQ(tokenizer.addedTokens().front().content, "<x><x>");  // longest first
    expectMalformed([&] { tokenizer.validate(402); }, "added-token id 402 for '<x><x>' outside 0..<402");
    expectMalformed([&] { tokenizer.validate(304); }, "vocab id 304 for '\u00C3\u00A9' outside 0..<304");
    writeBytes(dirPath / "vocab.json", R"({"a": -1})");
    expectMalformed([&] { make().validate(10); }, "vocab id -1 for 'a' outside 0..<10");
}

TEST_F(ChatterboxNanoTokenizerTest, RejectsMalformedFiles) {
    struct Case {
        const char* file;
        std::string content;
        std::string detail;
    };
    const Case cases[] = {
        {"vocab.json", "[1, 2]", "vocab.json: not an object"},
        {"vocab.json", R"({"a": "x"})", "vocab.json: non-integer id for 'a'"},
        {"vocab.json", R"({"a": 1.5})", "vocab.json: non-integer id for 'a'"},
        {"added_tokens.json", "\"<x>\"", "added_tokens.json: not an object"},
        {"added_tokens.json", R"({"<x>": null})", "added_tokens.json: non-integer id for '<x>'"},
        // Empty content would match at every position without moving on.
        {"added_tokens.json", R"({"<x>": 400, "": 7})", "added_tokens.json: empty content for id 7"},
    };
    for (const Case& c : cases) {
        writeNanoTokenizer(dirPath);
        writeBytes(dirPath / c.file, c.content);
        expectMalformed([&] { make(); }, c.detail);
    }

    writeNanoTokenizer(dirPath);
    writeBytes(dirPath / "vocab.json", "{oops");
    try {
        make();
        ADD_FAILURE() << "text that is not JSON loaded";
    } catch (const ChatterboxError& e) {
        EXPECT_NE(std::string(e.what()).find("vocab.json: not valid JSON: "), std::string::npos) << e.what();
    }
    writeNanoTokenizer(dirPath);
    writeBytes(dirPath / "merges.txt", "H i\n\xC3(\n");
    EXPECT_THROW(make(), fs::filesystem_error);
    fs::remove(dirPath / "merges.txt");
    EXPECT_THROW(make(), fs::filesystem_error);

    writeBytes(dirPath / "merges.txt", "");  // no merges is fine
    const auto tokenizer = make();
    EXPECT_TRUE(tokenizer.mergeRank().empty());
    EXPECT_EQ(tokenizer.encode("Hi"), (Ids{72, 105}));
}

}  // namespace
}  // namespace vocalith
