// The Mandarin binary and text tables: pinyin dictionary, HMM tables and cutter, polyphone catalog,
// BERT vocabulary. Every table is outside input, so truncated and malformed files are covered.
#include <gtest/gtest.h>

#include <functional>

#include "MandarinTestSupport.hpp"
#include "testsupport/ProcessDriver.hpp"
#include "tts/g2p/MandarinBertTokenizer.hpp"
#include "tts/g2p/MandarinJiebaHmm.hpp"
#include "tts/g2p/MandarinPinyinDict.hpp"
#include "tts/g2p/MandarinPolyphoneCatalog.hpp"

using namespace vocalith;
using namespace vocalith::mandarintest;
namespace fs = std::filesystem;

namespace {
template <typename E>
std::string errorOf(const std::function<void()>& run) {
    try {
        run();
    } catch (const E& e) {
        return e.what();
    }
    return "(no error)";
}
}  // namespace

TEST(MandarinPinyinDict, ParsesRecordsAndLaterRecordsWin) {
    const auto s = MandarinPinyinDict::parseSingles(
        singles({{0x4E2D, {"zhōng", "zhòng"}}, {0x884C, {"xíng"}}, {0x884C, {"háng", "xíng"}}, {0x5417, {}},
                 {0x554A, {""}}}));
    ASSERT_EQ(s.size(), 4u);
    EXPECT_EQ(s.at(0x4E2D), (std::vector<std::string>{"zhōng", "zhòng"}));
    EXPECT_EQ(s.at(0x884C), (std::vector<std::string>{"háng", "xíng"}));
    EXPECT_TRUE(s.at(0x5417).empty());
    EXPECT_EQ(s.at(0x554A), (std::vector<std::string>{""}));
    EXPECT_TRUE(MandarinPinyinDict::parseSingles({}).empty());

    const auto p = MandarinPinyinDict::parsePhrases(
        phrases({{"你好", {"nǐ", "hǎo"}}, {"你好", {"nǐ", "hao"}}, {"", {"a"}}}));
    EXPECT_EQ(p.at("你好"), (std::vector<std::string>{"nǐ", "hao"}));
    EXPECT_EQ(p.at(""), (std::vector<std::string>{"a"}));
}

TEST(MandarinPinyinDict, PhraseLengthIsLittleEndianSixteenBits) {
    const std::string phrase(300, 'x');
    const Bytes b = phrases({{phrase, {"a"}}});
    EXPECT_EQ(b[0], 0x2C);
    EXPECT_EQ(b[1], 0x01);
    EXPECT_EQ(MandarinPinyinDict::parsePhrases(b).count(phrase), 1u);
}

TEST(MandarinPinyinDict, EveryTruncationAndBadTextIsRejectedWithItsLabel) {
    const Bytes good = singles({{0x4E2D, {"zhōng"}}});
    Bytes endsInText(good.begin(), good.end() - 2);
    Bytes endsAfterCount = singles({});
    u32(endsAfterCount, 0x4E2D);
    u8(endsAfterCount, 1);
    Bytes badUtf8;
    u32(badUtf8, 0x4E2D);
    u8(badUtf8, 1);
    u8(badUtf8, 2);
    u8(badUtf8, 0xC3);
    u8(badUtf8, 0x28);
    const Bytes phraseGood = phrases({{"中国", {"zhōng", "guó"}}});
    Bytes phraseShortKey = {0x06, 0x00, 0xE4, 0xB8};
    Bytes phraseBadKey = {0x02, 0x00, 0xC3, 0x28, 0x00};
    Bytes phraseBadReading = {0x00, 0x00, 0x01, 0x02, 0xC3, 0x28};
    Bytes phraseEndsInReading(phraseGood.begin(), phraseGood.end() - 1);
    Bytes phraseEndsAfterCount = {0x00, 0x00, 0x01};

    struct Case {
        const char* name;
        bool isSingles;
        Bytes bytes;
        std::string description;
    };
    const auto withStray = [](Bytes b, std::size_t n) {
        b.insert(b.end(), n, 0x01);
        return b;
    };
    const std::vector<Case> cases = {
        {"stray byte", true, withStray(good, 1), "Mandarin G2P dict singles is truncated"},
        {"four stray bytes", true, withStray(good, 4), "Mandarin G2P dict singles is truncated"},
        {"ends after count", true, endsAfterCount, "Mandarin G2P dict singles pinyin is truncated"},
        {"ends in text", true, endsInText, "Mandarin G2P dict singles pinyin payload is truncated"},
        {"bad utf8", true, badUtf8, "Mandarin G2P dict singles pinyin utf8 is truncated"},
        {"phrase stray bytes", false, withStray(phraseGood, 2), "Mandarin G2P dict phrases is truncated"},
        {"phrase key cut", false, phraseShortKey, "Mandarin G2P dict phrases payload is truncated"},
        {"phrase key utf8", false, phraseBadKey, "Mandarin G2P dict phrases utf8 is truncated"},
        {"phrase reading utf8", false, phraseBadReading, "Mandarin G2P dict phrases pinyin utf8 is truncated"},
        {"phrase ends in reading", false, phraseEndsInReading,
         "Mandarin G2P dict phrases pinyin payload is truncated"},
        {"phrase ends after count", false, phraseEndsAfterCount, "Mandarin G2P dict phrases pinyin is truncated"},
    };
    for (const auto& c : cases) {
        const std::string got = errorOf<MandarinPinyinDict::LoadError>([&] {
            if (c.isSingles) MandarinPinyinDict::parseSingles(c.bytes);
            else MandarinPinyinDict::parsePhrases(c.bytes);
        });
        EXPECT_EQ(got, c.description) << c.name;
    }
}

TEST(MandarinPinyinDict, LoadsFilesAndCountsPhraseCharacters) {
    tavro::testsupport::TempDir dir;
    const fs::path s = dir.file("pinyin_single.bin"), p = dir.file("pinyin_phrases.bin");
    writeBytes(s, singles({{0x4E2D, {"zhōng"}}}));
    writeBytes(p, phrases({{"长江大桥", {"cháng", "jiāng", "dà", "qiáo"}}, {"你好", {"nǐ", "hǎo"}}}));
    const auto dict = MandarinPinyinDict::load(s, p);
    EXPECT_EQ(dict.maxPhraseCharCount(), 4);
    EXPECT_EQ(dict.singles().size(), 1u);
    EXPECT_EQ(MandarinPinyinDict({{"中", {"a"}}}, {}).maxPhraseCharCount(), 1);
    EXPECT_EQ(MandarinPinyinDict({}, {}).maxPhraseCharCount(), 1);

    // A bad singles file stops the load before the phrases file is touched (here: missing).
    writeBytes(s, {0x01});
    EXPECT_THROW(MandarinPinyinDict::load(s, dir.file("absent.bin")), MandarinPinyinDict::LoadError);
    EXPECT_THROW(MandarinPinyinDict::load(dir.file("absent.bin"), p), fs::filesystem_error);
    EXPECT_THROW(MandarinPinyinDict::load(dir.path(), p), fs::filesystem_error);
}

namespace {
Bytes emitRecord(std::uint32_t cp, std::vector<float> v) {
    Bytes b;
    u32(b, cp);
    for (float x : v) f32(b, x);
    return b;
}
MandarinJiebaHmmTables uniformTables() {
    return MandarinJiebaHmmTables(floats({0, 0, 0, 0}), floats(std::vector<float>(16, 0.0f)), {});
}
}  // namespace

TEST(MandarinJiebaHmmTables, RejectsWrongSizesAndBadCodePoints) {
    const Bytes start = floats({-1, -2, -3, -4}), trans = floats(std::vector<float>(16, -1.0f));
    using E = MandarinJiebaHmmTables::LoadError;
    EXPECT_EQ(errorOf<E>([&] { MandarinJiebaHmmTables(floats({1, 2, 3}), trans, {}); }),
              "Jieba HMM table start has size 12 bytes, expected 16");
    EXPECT_EQ(errorOf<E>([&] { MandarinJiebaHmmTables(start, floats({1}), {}); }),
              "Jieba HMM table trans has size 4 bytes, expected 64");
    EXPECT_EQ(errorOf<E>([&] { MandarinJiebaHmmTables(start, trans, Bytes(21, 0)); }),
              "Jieba HMM table emit (size not a multiple of 20) is truncated");
    EXPECT_EQ(errorOf<E>([&] { MandarinJiebaHmmTables(start, trans, emitRecord(0x110000, {0, 0, 0, 0})); }),
              "Jieba HMM table emit codepoint U+110000 is truncated");
    EXPECT_EQ(errorOf<E>([&] { MandarinJiebaHmmTables(start, trans, emitRecord(0xD800, {0, 0, 0, 0})); }),
              "Jieba HMM table emit codepoint U+d800 is truncated");
    try {
        MandarinJiebaHmmTables(start, trans, emitRecord(0xDFFF, {0, 0, 0, 0}));
        ADD_FAILURE();
    } catch (const E& e) {
        EXPECT_EQ(e.errorCase(), E::Case::truncated);
    }
    EXPECT_TRUE(MandarinJiebaHmmTables(start, trans, {}).emit().empty());
}

TEST(MandarinJiebaHmmTables, ReadsLayoutAndEncodesSortedRecords) {
    std::vector<float> t(16);
    for (int i = 0; i < 16; ++i) t[static_cast<std::size_t>(i)] = -0.5f * static_cast<float>(i);
    Bytes emit = emitRecord(0x597D, {-1, -2, -3, -4});
    const Bytes first = emitRecord(0x4F60, {-5, -6, -7, -8});
    emit.insert(emit.end(), first.begin(), first.end());
    const Bytes replaced = emitRecord(0x597D, {-9, -9, -9, -9});
    emit.insert(emit.end(), replaced.begin(), replaced.end());
    const MandarinJiebaHmmTables tables(floats({-1, -2, -3, -4}), floats(t), emit);
    EXPECT_EQ(tables.start()[2], -3.0);
    EXPECT_EQ(tables.trans()[1][2], -3.0);  // byte offset 16*1 + 4*2
    EXPECT_EQ(tables.emit().at("好"), (std::vector<double>{-9, -9, -9, -9}));

    const auto [s, tr, e] = tables.encoded();
    ASSERT_EQ(e.size(), 40u);
    EXPECT_EQ(e[0], 0x60);  // 你 (U+4F60) before 好 (U+597D)
    EXPECT_EQ(e[20], 0x7D);
    EXPECT_EQ(MandarinJiebaHmmTables(s, tr, e), tables);
}

TEST(MandarinJiebaHmmTables, LoadReadsTheThreeFiles) {
    tavro::testsupport::TempDir dir;
    writeBytes(dir.file("jieba_hmm_start.bin"), floats({0, 0, 0, 0}));
    EXPECT_THROW(MandarinJiebaHmmTables::load(dir.path()), fs::filesystem_error);
    writeBytes(dir.file("jieba_hmm_trans.bin"), floats(std::vector<float>(16, 0)));
    writeBytes(dir.file("jieba_hmm_emit.bin"), emitRecord(0x4E2D, {-1, -2, -3, -4}));
    EXPECT_EQ(MandarinJiebaHmmTables::load(dir.path()).emit().count("中"), 1u);
}

TEST(MandarinJiebaHmm, CutsByThePathAndAlwaysCoversTheInput) {
    const MandarinJiebaHmm uniform(uniformTables());
    EXPECT_TRUE(uniform.segment("").empty());
    EXPECT_EQ(uniform.segment("中"), std::vector<std::string>{"中"});
    // Equal scores: the last character closes a word, so two characters make one word.
    EXPECT_EQ(uniform.segment("你好"), std::vector<std::string>{"你好"});

    // A table that favours single-character words everywhere.
    std::vector<float> trans(16, -10.0f);
    trans[3 * 4 + 3] = 0.0f;  // single -> single
    std::vector<float> singleStart = {-10, -10, -10, 0};
    Bytes known = emitRecord(0x6211, {0, 0, 0, 0});
    for (const std::uint32_t cp : {0x4EECu, 0x597Du}) {
        const Bytes r = emitRecord(cp, {0, 0, 0, 0});
        known.insert(known.end(), r.begin(), r.end());
    }
    const MandarinJiebaHmm singlesOnly(MandarinJiebaHmmTables(floats(singleStart), floats(trans), known));
    EXPECT_EQ(singlesOnly.segment("我们好"), (std::vector<std::string>{"我", "们", "好"}));

    // Emissions decide: 中 and 国 form a word (begin, end), then 人 alone.
    std::vector<float> open(16, -1.0f);
    Bytes emit = emitRecord(0x4E2D, {0, -20, -20, -20});
    const Bytes guo = emitRecord(0x56FD, {-20, -20, 0, -20});
    const Bytes ren = emitRecord(0x4EBA, {-20, -20, -20, 0});
    emit.insert(emit.end(), guo.begin(), guo.end());
    emit.insert(emit.end(), ren.begin(), ren.end());
    const MandarinJiebaHmm model(MandarinJiebaHmmTables(floats({-1, -1, -1, -1}), floats(open), emit));
    EXPECT_EQ(model.segment("中国人"), (std::vector<std::string>{"中国", "人"}));
    for (const std::string text : {"中国人中国", "人人人", "中中中中中中", "国中人国"}) {
        std::string joined;
        for (const auto& w : model.segment(text)) joined += w;
        EXPECT_EQ(joined, text);
    }
}

TEST(MandarinPolyphoneCatalog, NumbersSortedLabelsPerCharacter) {
    const MandarinPolyphoneCatalog c("# comment\n\n行 ㄒㄧㄥˊ\r\n行\t  ㄏㄤˊ\r长 ㄔㄤˊ\n行 ㄒㄧㄥˊ\n");
    EXPECT_EQ(c.chars(), (std::vector<std::string>{"行", "长"}));
    EXPECT_EQ(c.labels(), (std::vector<std::string>{"ㄏㄤˊ", "ㄒㄧㄥˊ", "ㄔㄤˊ"}));
    EXPECT_EQ(c.candidatesByChar().at("行"), (std::vector<int>{1, 0}));
    EXPECT_EQ(c.candidates("长"), std::vector<int>{2});
    EXPECT_FALSE(c.candidates("中"));
    EXPECT_EQ(c.charIndex().at("长"), 1);
    EXPECT_EQ(c.bopomofo(0), "ㄏㄤˊ");
    EXPECT_FALSE(c.bopomofo(-1));
    EXPECT_FALSE(c.bopomofo(3));
    EXPECT_EQ(c.bopomofoDigitForm(2), "ㄔㄤ2");
    EXPECT_TRUE(MandarinPolyphoneCatalog("").labels().empty());
}

TEST(MandarinPolyphoneCatalog, MalformedLinesAndToneDigits) {
    using E = MandarinPolyphoneCatalog::LoadError;
    EXPECT_EQ(errorOf<E>([] { MandarinPolyphoneCatalog("行\n"); }),
              "POLYPHONIC_CHARS.txt parse error: expected '<hanzi><sep><bopomofo>', got '行'");
    EXPECT_EQ(errorOf<E>([] { MandarinPolyphoneCatalog("银行 ㄏㄤˊ\n"); }),
              "POLYPHONIC_CHARS.txt parse error: expected single hanzi in column 1, got '银行'");
    for (const auto& [label, digit] : std::vector<std::pair<std::string, std::string>>{
             {"ㄓㄨㄥ", "ㄓㄨㄥ1"}, {"ㄓㄨㄥˋ", "ㄓㄨㄥ4"}, {"ㄏㄤˊ", "ㄏㄤ2"}, {"ㄋㄧˇ", "ㄋㄧ3"},
             {"ㄇㄚ˙", "ㄇㄚ5"}, {"˙ㄇㄚ", "˙ㄇㄚ1"}, {"", ""}})
        EXPECT_EQ(MandarinPolyphoneCatalog::toneDigitForm(label), digit) << label;
    tavro::testsupport::TempDir dir;
    writeBytes(dir.file("POLYPHONIC_CHARS.txt"), {0xE8, 0xA1, 0x8C, 0x20, 0xC3, 0x28});
    EXPECT_ANY_THROW(MandarinPolyphoneCatalog::load(dir.file("POLYPHONIC_CHARS.txt")));
}

TEST(MandarinBertTokenizer, VocabularyIdsAreLineIndices) {
    tavro::testsupport::TempDir dir;
    writeText(dir.file("lf.txt"), "[PAD]\n[UNK]\n[CLS]\n[SEP]\n行\n\n长\n");
    writeText(dir.file("crlf.txt"), "[PAD]\r\n[UNK]\r\n[CLS]\r\n[SEP]\r\n行\r\n\r\n长\r\n");
    for (const char* name : {"lf.txt", "crlf.txt"}) {
        const auto t = MandarinBertTokenizer::load(dir.file(name));
        EXPECT_EQ(t.padId(), 0);
        EXPECT_EQ(t.unkId(), 1);
        EXPECT_EQ(t.clsId(), 2);
        EXPECT_EQ(t.sepId(), 3);
        EXPECT_EQ(t.vocab().at("行"), 4);
        EXPECT_EQ(t.vocab().at("长"), 6);  // the empty line 6 counts
    }
    writeText(dir.file("empty.txt"), "");
    EXPECT_EQ(errorOf<MandarinBertTokenizer::LoadError>([&] { MandarinBertTokenizer::load(dir.file("empty.txt")); }),
              "BERT vocab is missing required special token '[CLS]'");
    writeText(dir.file("nounk.txt"), "[CLS]\n[SEP]\n[PAD]\n");
    EXPECT_EQ(errorOf<MandarinBertTokenizer::LoadError>([&] { MandarinBertTokenizer::load(dir.file("nounk.txt")); }),
              "BERT vocab is missing required special token '[UNK]'");
}

TEST(MandarinBertTokenizer, EncodesPadsAndCuts) {
    const MandarinBertTokenizer t({{"[PAD]", 0}, {"[UNK]", 1}, {"[CLS]", 2}, {"[SEP]", 3}, {"a", 4}, {"b", 5}});
    const auto e = t.encode({"a", "x", "b"}, 8);
    EXPECT_EQ(e.inputIds, (std::vector<std::int32_t>{2, 4, 1, 5, 3, 0, 0, 0}));
    EXPECT_EQ(e.attentionMask, (std::vector<std::int32_t>{1, 1, 1, 1, 1, 0, 0, 0}));
    EXPECT_EQ(e.tokenTypeIds, std::vector<std::int32_t>(8, 0));
    EXPECT_EQ(e.tokenPositionForChar, (std::vector<int>{1, 2, 3}));
    const auto cut = t.encode(std::vector<std::string>(600, "a"), 512);
    EXPECT_EQ(cut.inputIds.size(), 512u);
    EXPECT_EQ(cut.tokenPositionForChar.size(), 510u);
    EXPECT_EQ(cut.inputIds[511], 3);
}
