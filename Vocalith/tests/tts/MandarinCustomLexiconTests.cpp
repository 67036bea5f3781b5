// The user's Mandarin lexicon: file format, token checks and their messages, merging.
#include <gtest/gtest.h>

#include <functional>

#include "MandarinTestSupport.hpp"
#include "testsupport/ProcessDriver.hpp"
#include "tts/g2p/MandarinCustomLexicon.hpp"
#include "tts/kokoro/KokoroAneError.hpp"

using namespace vocalith;
using Token = MandarinCustomLexicon::Token;
using Syllable = MandarinPinyinNormalizer::Syllable;

namespace {
std::string failure(const std::function<void()>& run) {
    try {
        run();
    } catch (const KokoroAneError& e) {
        EXPECT_EQ(e.errorCase(), KokoroAneError::Case::inputProcessingFailed);
        return e.what();
    }
    return "(no error)";
}
// The message carried by inputProcessingFailed, whatever prefix the error puts before it.
std::string detailOf(const std::function<void()>& run) {
    const std::string what = failure(run);
    const auto at = what.find("MandarinCustomLexicon:");
    return at == std::string::npos ? what : what.substr(at);
}
}  // namespace

TEST(MandarinCustomLexicon, ParsesEntriesCommentsAndBlanks) {
    const auto lexicon = MandarinCustomLexicon::parse(
        "# names\n\n  重庆\tchong2   qing4  \n行长 hang2 zhang3\n嗯 @ㄣ4\n   # 中 zhong4\n长江大桥 Chang2 jiang1 da4 qiao2\n");
    EXPECT_EQ(lexicon.count(), 4u);
    EXPECT_EQ(lexicon.maxKeyCharCount(), 4);
    EXPECT_EQ(lexicon.entries().at("重庆"),
              (std::vector<Token>{Token::makeSyllable({"chong", 2, false}), Token::makeSyllable({"qing", 4, false})}));
    EXPECT_EQ(lexicon.entries().at("嗯"), std::vector<Token>{Token::makeBopomofo("ㄣ4")});
    EXPECT_EQ(lexicon.entries().at("长江大桥")[0], Token::makeSyllable({"chang", 2, false}));
    EXPECT_FALSE(lexicon.entries().count("中"));

    EXPECT_EQ(MandarinCustomLexicon::parse(""), MandarinCustomLexicon::empty());
    EXPECT_EQ(MandarinCustomLexicon::parse("# only\n\n   \n"), MandarinCustomLexicon::empty());
    EXPECT_TRUE(MandarinCustomLexicon::empty().isEmpty());
    EXPECT_EQ(MandarinCustomLexicon::empty().maxKeyCharCount(), 0);
    // CR LF files read line by line.
    EXPECT_EQ(MandarinCustomLexicon::parse("重庆 chong2 qing4\r\n行 hang2\r\n").count(), 2u);
    // The other space separators are blanks too (U+3000, U+00A0), so a comment may follow them.
    const auto wide = MandarinCustomLexicon::parse("\u3000\u00A0重庆 chong2 qing4\u3000\n\u3000# 中 zhong4\n");
    EXPECT_EQ(wide.count(), 1u);
    EXPECT_EQ(wide.entries().at("重庆").size(), 2u);
}

TEST(MandarinCustomLexicon, RejectsBadLinesAndTokensWithTheirMessages) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"# c\n\n重庆\n", "MandarinCustomLexicon: line 3 has no tokens: '重庆'"},
        {"\u3000重庆\u00A0\t\n", "MandarinCustomLexicon: line 1 has no tokens: '重庆'"},
        {"a b1\n\n行 hang2\nx a1\n\n\n行 xing2\n", "MandarinCustomLexicon: duplicate word '行' on line 7"},
        {"中 @\n", "MandarinCustomLexicon: '中' has a bare '@' token"},
        {"中 @abc\n", "MandarinCustomLexicon: '中' bopomofo token contains char 'a' that is not in the v1.1-zh vocab"},
        {"中 zi6\n", "MandarinCustomLexicon: '中' has invalid pinyin token 'zi6' (expected base+tone-digit, e.g. 'zi4')"},
        {"中 zi\n", "MandarinCustomLexicon: '中' has invalid pinyin token 'zi' (expected base+tone-digit, e.g. 'zi4')"},
        {"中 4\n", "MandarinCustomLexicon: '中' has invalid pinyin token '4' (expected base+tone-digit, e.g. 'zi4')"},
        {"花 huar1\n", "MandarinCustomLexicon: '花' token 'huar1' parsed but MandarinBopomofoMap can't encode it"},
    };
    for (const auto& [text, message] : cases) EXPECT_EQ(detailOf([&text = text] { MandarinCustomLexicon::parse(text); }), message) << text;

    EXPECT_EQ(detailOf([] { MandarinCustomLexicon::fromTokenTexts({{"", {"a1"}}}); }), "MandarinCustomLexicon: empty word");
    EXPECT_EQ(detailOf([] { MandarinCustomLexicon::fromTokenTexts({{"中", {}}}); }),
              "MandarinCustomLexicon: '中' has no tokens");
    EXPECT_EQ(detailOf([] { MandarinCustomLexicon::fromTokenTexts({{"中", {"zhong1", ""}}}); }),
              "MandarinCustomLexicon: '中' has an empty token");
}

TEST(MandarinCustomLexicon, TokenFormsAndMerging) {
    const auto lexicon = MandarinCustomLexicon::fromTokenTexts(
        {{"字", {"zi4"}}, {"子", {"Zi4"}}, {"女", {"nü3"}}, {"中", {"@ㄓㄨㄥ1"}}, {"Ab", {"a1"}}});
    EXPECT_EQ(lexicon.entries().at("字"), lexicon.entries().at("子"));
    EXPECT_EQ(lexicon.entries().at("女")[0].syllable, (Syllable{"nv", 3, false}));
    EXPECT_EQ(lexicon.entries().at("中")[0].text, "ㄓㄨㄥ1");

    const auto a = MandarinCustomLexicon::fromTokenTexts({{"行", {"xing2"}}, {"重庆", {"chong2", "qing4"}}});
    const auto b = MandarinCustomLexicon::fromTokenTexts({{"行", {"hang2"}}});
    const auto m = a.merged(b);
    EXPECT_EQ(m.entries().at("行")[0].syllable.base, "hang");
    EXPECT_EQ(m.count(), 2u);
    EXPECT_EQ(m.maxKeyCharCount(), 2);
    EXPECT_EQ(MandarinCustomLexicon({{"长江大桥", {Token::makeSyllable({"da", 4, false})}}}).maxKeyCharCount(), 4);
}

TEST(MandarinCustomLexicon, LoadsFilesAndRejectsBadUtf8) {
    tavro::testsupport::TempDir dir;
    mandarintest::writeText(dir.file("good.txt"), "重庆 chong2 qing4\n");
    EXPECT_EQ(MandarinCustomLexicon::load(dir.file("good.txt")).count(), 1u);
    mandarintest::writeBytes(dir.file("bad.txt"), {0xE9, 0x87, 0x20, 0x61, 0x31});
    EXPECT_EQ(detailOf([&] { MandarinCustomLexicon::load(dir.file("bad.txt")); }),
              "MandarinCustomLexicon: file is not valid UTF-8 at " + dir.file("bad.txt"));
    EXPECT_ANY_THROW(MandarinCustomLexicon::load(dir.file("absent.txt")));
}
