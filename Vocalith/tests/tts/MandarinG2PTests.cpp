// Whole sentences through the Mandarin front end, with fixture tables and the g2pW stand-in model.
#include <gtest/gtest.h>

#include <functional>

#include "../LogCapture.hpp"
#include "MandarinTestSupport.hpp"
#include "coreml/MLModel.hpp"
#include "testsupport/ProcessDriver.hpp"
#include "testsupport/TestPaths.hpp"
#include "runtime/FileContents.hpp"
#include "runtime/StringUtils.hpp"
#include "tts/g2p/MandarinG2P.hpp"
#include "testsupport/DamagedModels.hpp"
#include "tts/g2p/MandarinG2pwModel.hpp"
#include "tts/g2p/MandarinText.hpp"
#include "tts/kokoro/KokoroAneConstants.hpp"
#include "tts/kokoro/KokoroAneError.hpp"

using namespace vocalith;
using namespace vocalith::mandarintest;
namespace fs = std::filesystem;

namespace {
using Records = std::vector<std::pair<std::string, std::vector<std::string>>>;

const Records singleReadings = {
    {"你", {"nǐ"}},  {"好", {"hào", "hǎo"}}, {"世", {"shì"}},  {"界", {"jiè"}},  {"十", {"shí"}},
    {"二", {"èr"}},  {"零", {"líng"}},       {"四", {"sì"}},   {"年", {"nián"}}, {"星", {"xīng"}},
    {"期", {"qī"}},  {"儿", {"ér"}},         {"子", {"zi"}},   {"花", {"huā"}},  {"哪", {"něi", "nǎ"}},
    {"行", {"xíng", "háng"}}, {"银", {"yín"}}, {"我", {"wǒ"}}, {"不", {"bù"}},   {"对", {"duì"}},
    {"中", {"zhōng"}}, {"在", {"zài"}},      {"童", {"tóng"}}, {"嗯", {"èn", "ńg"}}, {"为", {"wèi", "wéi"}},
    {"长", {"cháng", "zhǎng"}},
    {"㐀", {"xyz"}},
};
const Records phraseReadings = {
    {"你好", {"nǐ", "hǎo"}}, {"世界", {"shì", "jiè"}}, {"星期", {"xīng", "qī"}}, {"儿子", {"ér", "zi"}},
    {"重庆", {"zhòng", "qìng"}}, {"银行", {"yín", "háng"}},
};

MandarinPinyinDict::Singles singlesMap() {
    MandarinPinyinDict::Singles out;
    for (const auto& [ch, rs] : singleReadings) out[static_cast<std::uint32_t>(*mandarintext::firstScalar(ch))] = rs;
    return out;
}
MandarinPinyinDict dict(bool withPhrases = true) {
    MandarinPinyinDict::Phrases p;
    if (withPhrases)
        for (const auto& [k, v] : phraseReadings) p[k] = v;
    return MandarinPinyinDict(p, singlesMap());
}

std::string inputFailure(const std::function<void()>& run) {
    try {
        run();
    } catch (const KokoroAneError& e) {
        EXPECT_EQ(e.errorCase(), KokoroAneError::Case::inputProcessingFailed);
        return e.what();
    }
    return "(no error)";
}

Bytes emit(const std::vector<std::pair<std::string, std::vector<float>>>& rows) {
    Bytes b;
    for (const auto& [ch, v] : rows) {
        u32(b, static_cast<std::uint32_t>(*mandarintext::firstScalar(ch)));
        for (float x : v) f32(b, x);
    }
    return b;
}
// Cuts 花儿童 as 花 / 儿童.
MandarinJiebaHmmTables cuttingTables() {
    return MandarinJiebaHmmTables(floats({-1, -1, -1, -1}), floats(std::vector<float>(16, -1.0f)),
                                  emit({{"花", {-20, -20, -20, 0}}, {"儿", {0, -20, -20, -20}}, {"童", {-20, -20, 0, -20}}}));
}

fs::path g2pwAssets(const char* variant) { return fs::path(TAVRO_TEST_MODELS_DIR) / "tts_g2pw" / variant; }

std::shared_ptr<MandarinG2pwModel> g2pw(const char* variant = "good") {
    const fs::path dir = g2pwAssets(variant);
    return std::make_shared<MandarinG2pwModel>(
        platform::coreml::MLModel::load(dir / KokoroAneConstants::g2pwModelBundle),
        MandarinBertTokenizer::load(dir / KokoroAneConstants::g2pwVocabFile),
        MandarinPolyphoneCatalog::load(dir / KokoroAneConstants::g2pwPolyphonicCharsFile),
        MandarinBertTokenizer::defaultMaxLength);
}
}  // namespace

TEST(MandarinG2P, SentencesThroughTheDictionaryPath) {
    const MandarinG2P g2p(dict(), std::nullopt, nullptr);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"你好", "ㄋㄧ2ㄏㄠ3"},
        {"你好，世界。", "ㄋㄧ2ㄏㄠ3,ㄕ十4ㄐㄝ4."},
        {"你我", "ㄋㄧ2我3"},
        {"你 我", "ㄋㄧ3 我3"},
        {"  你 \t  我  ", "ㄋㄧ3 我3"},
        {"abc", "abc"},
        {"「你」", "“ㄋㄧ3”"},
        {"不对", "ㄅㄨ2ㄉ为4"},
        {"我在银行", "我3ㄗㄞ4阴2ㄏㄤ2"},
        {"中x你", "ㄓ中1xㄋㄧ3"},
        {"你😀好", "ㄋㄧ3😀ㄏㄠ4"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(g2p.phonemize(in), out) << in;

    for (const std::string empty : {"", "   ", "\n\t"})
        EXPECT_NE(inputFailure([&] { g2p.phonemize(empty); }).find("(empty input)"), std::string::npos);
    vocalith::test::LogCapture logs;
    EXPECT_NE(inputFailure([&] { g2p.phonemize("㐀"); }).find("Mandarin G2P produced no phonemes for input '㐀'"),
              std::string::npos);
    EXPECT_TRUE(logs.contains("Mandarin G2P dropped untranslatable syllable 'xyz5'")) << logs.all();
}

TEST(MandarinG2P, NumbersKeepTheirErSyllablesWhileTheSuffixMerges) {
    const MandarinG2P g2p(dict(), std::nullopt, nullptr);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"十二", "ㄕ十2ㄦ4"},
        {"12", "ㄕ十2ㄦ4"},
        {"2024年", "ㄦ4ㄌ应2ㄦ4ㄙㄭ4ㄋ言2"},
        {"星期二", "ㄒ应1ㄑㄧ1ㄦ4"},
        {"星期2", "ㄒ应1ㄑㄧ1ㄦ4"},
        {"花儿", "ㄏ穵ㄦ1"},
        {"哪儿", "ㄋㄟㄦ3"},
        {"儿子", "ㄦ2ㄗㄭ5"},
        {"我儿子", "我3ㄦ2ㄗㄭ5"},
        {"花儿童", "ㄏ穵ㄦ1ㄊ中2"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(g2p.phonemize(in), out) << in;

    // With the cutter, 儿 that opens the word 儿童 is a syllable of its own.
    const MandarinG2P cut(dict(), MandarinJiebaHmm(cuttingTables()), nullptr);
    EXPECT_EQ(cut.phonemize("花儿童"), "ㄏ穵1ㄦ2ㄊ中2");
}

TEST(MandarinG2P, CustomLexiconComesFirstAndKeepsTextOrder) {
    MandarinG2P g2p(dict(), MandarinCustomLexicon::parse("重庆 chong2 qing4\n行 xing2\n嗯 @ㄣ4 @ㄦ\n"
                                                         "哪儿 na3 er5\n十二 shi2 er4\n好人 @ㄏㄠ3 ren2\n"));
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"重庆", "ㄔ中2ㄑ应4"},
        {"银行", "阴2ㄏㄤ2"},  // the phrase starting at 银 covers 行
        {"行", "ㄒ应2"},
        {"中重庆", "ㄓ中1ㄔ中2ㄑ应4"},
        {"嗯", "ㄣ4ㄦ"},
        {"哪儿", "ㄋㄚㄦ3"},
        {"十二", "ㄕ十2ㄦ4"},
        {"我好人", "我3ㄏㄠ3ㄖㄣ2"},  // a bopomofo token breaks the sandhi run
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(g2p.phonemize(in), out) << in;
    const auto plain = g2p.withCustomLexicon(MandarinCustomLexicon::empty());
    EXPECT_EQ(plain->phonemize("重庆"), "ㄓ中4ㄑ应4");
    EXPECT_EQ(g2p.phonemize("重庆"), "ㄔ中2ㄑ应4");  // the original keeps its lexicon
}

TEST(MandarinG2P, ALexiconWordOfTenThousandCharactersIsLookedUpOnlyAtItsLength) {
    std::string longWord;
    for (int i = 0; i < 10000; ++i) longWord += "长";
    const MandarinG2P shortOnly(dict(), MandarinCustomLexicon::fromTokenTexts({{"重庆", {"chong2", "qing4"}}, {"长长", {"chang2"}}}));
    const MandarinG2P withLong(dict(),
                               MandarinCustomLexicon::fromTokenTexts({{"重庆", {"chong2", "qing4"}}, {longWord, {"chang2"}}}));
    // A text of ten thousand characters that the long word is not in reads as without it.
    std::string text;
    for (int i = 0; i < 2000; ++i) text += "中重庆银行";
    EXPECT_EQ(withLong.phonemize(text), shortOnly.phonemize(text));
    // Where it is, it is one word.
    EXPECT_EQ(withLong.phonemize("重庆" + longWord), shortOnly.phonemize("重庆长长"));
}

TEST(MandarinG2P, SegmentsCarryPolyphoneTargetsAtTextPositions) {
    const MandarinG2P g2p(dict(), std::nullopt, nullptr);
    const auto r = g2p.segment(StringUtils::graphemes("a你好,哪行"));
    using K = MandarinG2P::Segment::Kind;
    ASSERT_EQ(r.segments.size(), 5u);
    EXPECT_EQ(r.segments[0].kind, K::literal);
    EXPECT_EQ(r.segments[1].kind, K::pinyin);
    EXPECT_EQ(r.segments[1].hanziCount, 2);
    EXPECT_EQ(r.segments[2].kind, K::punctuation);
    ASSERT_EQ(r.polyphoneTargets.size(), 2u);
    EXPECT_EQ(r.polyphoneTargets[0].segmentIdx, 3);
    EXPECT_EQ(r.polyphoneTargets[0].charPos, 4);
    EXPECT_EQ(r.polyphoneTargets[1].charPos, 5);
    EXPECT_TRUE(MandarinG2P::looksLikeHanzi("a〇"));
    EXPECT_TRUE(MandarinG2P::looksLikeHanzi("𠀀"));
    EXPECT_FALSE(MandarinG2P::looksLikeHanzi("abc"));
    EXPECT_FALSE(MandarinG2P::looksLikeHanzi(""));
    EXPECT_FALSE(MandarinG2P::looksLikeHanzi("ㄓ"));
}

TEST(MandarinG2pwModel, ChoosesAmongTheCharactersOwnLabels) {
    auto model = g2pw();
    const auto chars = StringUtils::graphemes("银行长为好");
    const auto labels = model->disambiguate(chars, {1, 2, 3, 4, -1, 9});
    EXPECT_EQ(labels.at(1), "ㄏㄤˊ");   // pulled by 银
    EXPECT_EQ(labels.at(2), "ㄓㄤˇ");   // pulled by 行
    EXPECT_EQ(labels.at(3), "ㄨㄟˋ");   // a tie: the first candidate in file order
    EXPECT_EQ(labels.at(4), "ㄏㄠˇ");
    EXPECT_EQ(labels.size(), 4u);
    EXPECT_EQ(model->disambiguate(StringUtils::graphemes("行"), {0}).at(0), "ㄒㄧㄥˊ");
    EXPECT_TRUE(model->disambiguate(chars, {0}).empty());  // 银 is not in the catalogue

    // A character cut off by the sequence length keeps its dictionary reading.
    std::vector<std::string> longText(600, "银");
    longText[520] = "行";
    EXPECT_TRUE(model->disambiguate(longText, {520}).empty());
    EXPECT_EQ(g2pw("f64")->disambiguate(chars, {1}).at(1), "ㄏㄤˊ");
}

// Every damaged copy of the scores: the model's own error, or (a valid export) the same reading.
TEST(MandarinG2pwModel, DamagedModelsGiveTheModelsErrorOrTheRightReading) {
    const auto chars = StringUtils::graphemes("银行");
    const auto reference = g2pw()->disambiguate(chars, {1});
    ASSERT_EQ(reference.size(), 1u);
    const auto damaged = tavro::testsupport::damagedModels("tts_g2pw");
    ASSERT_GE(damaged.size(), 8u);
    for (const auto& d : damaged) {
        SCOPED_TRACE(d.name);
        try {
            MandarinG2pwModel model(platform::coreml::MLModel::load(d.path / KokoroAneConstants::g2pwModelBundle),
                                          MandarinBertTokenizer::load(d.path / KokoroAneConstants::g2pwVocabFile),
                                          MandarinPolyphoneCatalog::load(d.path / KokoroAneConstants::g2pwPolyphonicCharsFile),
                                          MandarinBertTokenizer::defaultMaxLength);
            EXPECT_FALSE(tavro::testsupport::isRenamedOutput(d)) << "a renamed output was taken";
            EXPECT_EQ(model.disambiguate(chars, {1}), reference);
        } catch (const MandarinG2pwModel::InferenceError& e) {
            EXPECT_FALSE(d.validExport) << e.what();
            if (tavro::testsupport::isRenamedOutput(d)) {
                EXPECT_EQ(e.errorCase(), MandarinG2pwModel::InferenceError::Case::missingOutput) << e.what();
                EXPECT_EQ(std::string(e.what()), "g2pW model output '" + d.output + "' is missing");
            }
        }
    }
}

// A catalogue of another label count than the model scores is refused before any character is read.
TEST(MandarinG2pwModel, CatalogueOfAnotherLabelCountIsRefused) {
    const fs::path dir = g2pwAssets("good");
    const std::string text = readFileContents(dir / KokoroAneConstants::g2pwPolyphonicCharsFile) + "乐\tㄌㄜˋ\n";
    const MandarinPolyphoneCatalog wider(text);
    ASSERT_EQ(wider.labels().size(), 15u);
    try {
        MandarinG2pwModel model(platform::coreml::MLModel::load(dir / KokoroAneConstants::g2pwModelBundle),
                                MandarinBertTokenizer::load(dir / KokoroAneConstants::g2pwVocabFile), wider, 512);
        ADD_FAILURE() << "a catalogue of 15 labels was taken for a model of 14";
    } catch (const MandarinG2pwModel::InferenceError& e) {
        EXPECT_EQ(e.errorCase(), MandarinG2pwModel::InferenceError::Case::shapeMismatch);
        EXPECT_STREQ(e.what(), "g2pW shape mismatch: g2pw: metadata \"labels\" is 15 but output \"logits\" has shape [1, 14]");
    }
}

TEST(MandarinG2pwModel, NoTargetsRunsNothingAndMissingLogitsFail) {
    const fs::path dir = g2pwAssets("good");
    const auto ml = platform::coreml::MLModel::load(dir / "g2pw.mlmodelc");
    MandarinG2pwModel model(ml, MandarinBertTokenizer::load(dir / "vocab.txt"),
                            MandarinPolyphoneCatalog::load(dir / "POLYPHONIC_CHARS.txt"), 512);
    EXPECT_TRUE(model.disambiguate(StringUtils::graphemes("行"), {}).empty());
    EXPECT_EQ(ml->predictionCount(), 0u);
    // A model whose scores come under another name is refused when it is taken, not at a reading.
    try {
        g2pw("nologits");
        ADD_FAILURE();
    } catch (const MandarinG2pwModel::InferenceError& e) {
        EXPECT_EQ(e.errorCase(), MandarinG2pwModel::InferenceError::Case::missingOutput);
        EXPECT_STREQ(e.what(), "g2pW model output 'logits' is missing");
    }
}

TEST(MandarinG2P, G2pwReadingsJoinTheSyllableRun) {
    // Without the phrases every polyphone is a target of its own.
    const MandarinG2P plain(dict(false), std::nullopt, nullptr);
    const MandarinG2P model(dict(false), std::nullopt, g2pw());
    EXPECT_EQ(plain.phonemize("银行"), "阴2ㄒ应2");
    // The label ㄏㄤˊ becomes the syllable hang2, in the same symbols as the dictionary path.
    EXPECT_EQ(model.phonemize("银行"), "阴2ㄏㄤ2");
    // 好 read hǎo by the model takes part in third-tone sandhi with 你.
    EXPECT_EQ(plain.phonemize("你好"), "ㄋㄧ3ㄏㄠ4");
    EXPECT_EQ(model.phonemize("你好"), "ㄋㄧ2ㄏㄠ3");
    // 哪 read nǎ by the model takes the erhua of the following 儿.
    EXPECT_EQ(model.phonemize("哪儿"), "ㄋㄚㄦ3");
    // 行 before 长: both chosen from context.
    EXPECT_EQ(model.phonemize("行长"), "ㄒ应2ㄓㄤ3");

    vocalith::test::LogCapture logs;
    // A label without a syllable form (ㄫ) leaves the dictionary reading.
    EXPECT_EQ(model.phonemize("嗯"), "ㄣ4");
    EXPECT_TRUE(logs.contains("g2pW label 'ㄫˋ'")) << logs.all();
    // A failing model (scores that are no number) leaves every dictionary reading and is only logged.
    const MandarinG2P broken(dict(false), std::nullopt, g2pw("../damaged/tts_g2pw/logits-nan"));
    EXPECT_EQ(broken.phonemize("银行"), "阴2ㄒ应2");
    EXPECT_TRUE(logs.contains("g2pW disambiguation failed (g2pW shape mismatch: g2pw: ")) << logs.all();
    EXPECT_TRUE(logs.contains(") — falling back to dict pick")) << logs.all();
}

TEST(MandarinG2P, LoadsItsTablesFromFiles) {
    tavro::testsupport::TempDir dir;
    const fs::path root(dir.path());
    std::vector<std::pair<std::uint32_t, std::vector<std::string>>> records;
    for (const auto& [ch, rs] : singleReadings) records.emplace_back(*mandarintext::firstScalar(ch), rs);
    writeBytes(root / KokoroAneConstants::g2pPinyinSingleFile, singles(records));
    writeBytes(root / KokoroAneConstants::g2pPinyinPhrasesFile, phrases({{"星期", {"xīng", "qī"}}}));
    const auto [start, trans, em] = cuttingTables().encoded();
    writeBytes(root / KokoroAneConstants::jiebaHmmStartFile, start);
    writeBytes(root / KokoroAneConstants::jiebaHmmTransFile, trans);
    writeBytes(root / KokoroAneConstants::jiebaHmmEmitFile, em);

    const MandarinG2P g2p(MandarinPinyinDict::load(root / KokoroAneConstants::g2pPinyinSingleFile,
                                                   root / KokoroAneConstants::g2pPinyinPhrasesFile),
                          MandarinJiebaHmm(MandarinJiebaHmmTables::load(root)), g2pw());
    EXPECT_EQ(g2p.phonemize("我在银行，哪儿？2024年星期二"),
              "我3ㄗㄞ4阴2ㄏㄤ2,ㄋㄚㄦ3?ㄦ4ㄌ应2ㄦ4ㄙㄭ4ㄋ言2ㄒ应1ㄑㄧ1ㄦ4");
}
