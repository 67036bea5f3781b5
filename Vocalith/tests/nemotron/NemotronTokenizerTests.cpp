#include <gtest/gtest.h>

#include <fstream>

#include "asr/Tokenizer.hpp"
#include "nemotron/NemotronMultilingualTokenizer.hpp"
#include "testsupport/ProcessDriver.hpp"

using namespace vocalith;
using tavro::testsupport::TempDir;

namespace {

std::filesystem::path vocabulary(const TempDir& dir, const std::string& text) {
    const std::filesystem::path file = dir.file("tokenizer.json");
    std::ofstream(file) << text;
    return file;
}

const char* kVocab =
    R"({"0": "\u2581hel", "1": "lo", "2": "\u2581world", "3": "<en>", "4": "<fr>", "5": "\u2581", "6": "de", "8": "<>"})";

}  // namespace

TEST(NemotronMultilingualTokenizer, DecodeKeepsTagsOutAndReportsTheFirst) {
    TempDir dir;
    const NemotronMultilingualTokenizer tok(vocabulary(dir, kVocab), {3, 4, 9});
    struct Row {
        std::vector<int> ids;
        std::string text;
        std::optional<std::string> language;
    };
    const std::vector<Row> rows{
        {{}, "", std::nullopt},
        {{3, 0, 1, 2}, "hello world", "en"},
        {{0, 1, 4, 2, 3}, "hello world", "fr"},
        {{9, 4, 0}, "hel", "fr"},
        {{0, 5, 5, 2}, "hel world", std::nullopt},
        {{5, 0}, "hel", std::nullopt},
        {{7, 0}, "hel", std::nullopt},
    };
    for (const auto& r : rows) {
        const auto d = tok.decode(r.ids);
        EXPECT_EQ(d.text, r.text);
        EXPECT_EQ(d.detectedLanguage, r.language);
    }
    EXPECT_EQ(tok.langTagTokenId("en"), 3);
    EXPECT_FALSE(tok.langTagTokenId("EN"));
    EXPECT_FALSE(tok.langTagTokenId("en-US"));
    EXPECT_EQ(tok.rawToken(3), "<en>");
    EXPECT_FALSE(tok.rawToken(9));
}

TEST(NemotronMultilingualTokenizer, OddTagPiecesAndBracketStripping) {
    TempDir dir;
    const NemotronMultilingualTokenizer tok(vocabulary(dir, kVocab), {6, 8});
    EXPECT_EQ(tok.decode({6, 0}).detectedLanguage, "de");  // a tag without brackets stands as it is
    EXPECT_EQ(tok.decode({8, 0}).detectedLanguage, "");    // "<>" is the empty language, not none
    EXPECT_EQ(NemotronMultilingualTokenizer::stripAngleBrackets("<<en>>"), "<en>");
    EXPECT_EQ(NemotronMultilingualTokenizer::stripAngleBrackets("<>"), "");
    EXPECT_EQ(NemotronMultilingualTokenizer::stripAngleBrackets("<"), "<");
    EXPECT_EQ(NemotronMultilingualTokenizer::stripAngleBrackets("en"), "en");
    EXPECT_THROW(NemotronMultilingualTokenizer(dir.file("none.json"), {}), TokenizerError);
    EXPECT_THROW(NemotronMultilingualTokenizer(vocabulary(dir, "[1]"), {}), TokenizerError);
}
