// The LuxTTS symbol table read from tokens.txt, and phoneme strings looked up in it.
#include <gtest/gtest.h>

#include "../LogCapture.hpp"
#include "LuxTtsG2pFixture.hpp"
#include "LuxTtsTestSupport.hpp"
#include "testsupport/ProcessDriver.hpp"
#include "tts/luxtts/LuxTtsTokenizer.hpp"

using namespace vocalith;
using Case = LuxTtsError::Case;

namespace {

struct TokensFile {
    tavro::testsupport::TempDir dir;
    std::string path = dir.file("tokens.txt");
    explicit TokensFile(const std::string& content) { luxtts_fixture::writeFile(path, content); }
};

}  // namespace

TEST(LuxTtsTokenizer, ReadsSymbolsSkippingEmptyLines) {
    TokensFile file("_\t0\na\t1\n\nb\t2");
    const LuxTtsTokenizer tokenizer(file.path);
    EXPECT_EQ(tokenizer.vocabSize(), 3u);
    EXPECT_EQ(tokenizer.padId(), 0);
    EXPECT_EQ(tokenizer.tokenToId().at("b"), 2);

    TokensFile odd("\t5\n_\t+7\nz\t-3\n\xC9\x99\t9\n");  // empty symbol, signs, a two-byte symbol
    const LuxTtsTokenizer t2(odd.path);
    EXPECT_EQ(t2.tokenToId().at(""), 5);
    EXPECT_EQ(t2.padId(), 7);
    EXPECT_EQ(t2.tokenToId().at("z"), -3);
    EXPECT_EQ(t2.tokenToId().at("\xC9\x99"), 9);
}

TEST(LuxTtsTokenizer, RefusesMalformedFiles) {
    const struct {
        std::string content;
        std::string message;
    } cases[] = {
        {"_\t0\na 1\n", "malformed tokens.txt line: a 1"},
        {"_\t0\nx\t1\t2\n", "malformed tokens.txt line: x\t1\t2"},
        {"_\t0\nx\t\n", "malformed tokens.txt line: x\t"},
        {"_\t0\nx\t1.5\n", "malformed tokens.txt line: x\t1.5"},
        {"_\t0\nx\t 1\n", "malformed tokens.txt line: x\t 1"},
        {"_\t0\nx\t+-1\n", "malformed tokens.txt line: x\t+-1"},
        {"_\t0\nx\t99999999999999999999\n", "malformed tokens.txt line: x\t99999999999999999999"},
        {"_\t0\r\nx\t1\r\n", "malformed tokens.txt line: _\t0\r"},
        {"_\t0\na\t1\na\t2\n", "duplicate token: a"},
        {"a\t1\nb\t2\n", "tokens.txt has no pad token '_'"},
        {"", "tokens.txt has no pad token '_'"},
    };
    for (const auto& c : cases) {
        TokensFile file(c.content);
        luxtts_test::expectLuxError([&] { LuxTtsTokenizer{file.path}; }, Case::tokenizerFailed,
                                    "LuxTTS tokenizer failure: " + c.message);
    }
}

TEST(LuxTtsTokenizer, UnreadableFilesNameThePath) {
    tavro::testsupport::TempDir dir;
    for (const std::string& path : {dir.file("missing.txt"), dir.path()}) {
        try {
            LuxTtsTokenizer{path};
            ADD_FAILURE() << path;
        } catch (const LuxTtsError& e) {
            EXPECT_EQ(e.errorCase(), Case::tokenizerFailed);
            const std::string what = e.what();
            EXPECT_EQ(what.rfind("LuxTTS tokenizer failure: ", 0), 0u) << what;
            EXPECT_NE(what.find(path), std::string::npos) << what;
            EXPECT_EQ(what.find(path), what.rfind(path)) << what;
        }
    }
    TokensFile latin1("_\t0\n\xE9\t1\n");
    try {
        LuxTtsTokenizer{latin1.path};
        ADD_FAILURE();
    } catch (const LuxTtsError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("LuxTTS tokenizer failure: cannot read " + latin1.path, 0), 0u);
    }
}

TEST(LuxTtsTokenizer, LooksUpScalarsAndLogsSkippedSymbolsOnce) {
    // "e" + U+0301 (combining acute) are two symbols; "ə" is one scalar of two bytes.
    TokensFile file("_\t0\na\t1\nb\t2\n\xC9\x99\t3\ne\t4\n\xCC\x81\t5\n");
    const LuxTtsTokenizer tokenizer(file.path);
    vocalith::test::LogCapture log;
    EXPECT_EQ(tokenizer.tokenIds(std::string("ab?")), (std::vector<std::int64_t>{1, 2}));
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"[LuxTtsTokenizer] Skipped OOV phoneme tokens: ?"}));
    log.clear();
    EXPECT_EQ(tokenizer.tokenIds(std::string("zaqq\xC9\x99z e\xCC\x81")), (std::vector<std::int64_t>{1, 3, 4, 5}));
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"[LuxTtsTokenizer] Skipped OOV phoneme tokens:   q z"}));
    log.clear();
    EXPECT_EQ(tokenizer.tokenIds(std::vector<std::string>{"a", "ab", "\xC9\x99"}), (std::vector<std::int64_t>{1, 3}));
    EXPECT_TRUE(tokenizer.tokenIds(std::string()).empty());
    EXPECT_TRUE(log.lines().empty());
}
