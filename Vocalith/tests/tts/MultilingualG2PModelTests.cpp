// The multilingual word model over the generated stand-in pair: the decoder copies the word's
// byte ids after the tag, so the outputs show the bytes it was given.
#include <gtest/gtest.h>

#include "../LogCapture.hpp"
#include "TtsTestSupport.hpp"
#include "testsupport/DamagedModels.hpp"
#include "tts/textfront/MultilingualG2PModel.hpp"

namespace vocalith {

struct MultilingualG2PModelTestAccess {
    static std::unique_ptr<MultilingualG2PModel> fresh() {
        return std::unique_ptr<MultilingualG2PModel>(new MultilingualG2PModel());
    }
};

namespace {

using L = MultilingualG2PLanguage;
using Strings = std::vector<std::string>;
namespace fs = std::filesystem;

TEST(MultilingualG2PLanguage, CodesTagsAndVoicePrefixes) {
    const std::vector<std::pair<L, std::string>> codes{
        {L::americanEnglish, "eng-us"}, {L::britishEnglish, "eng-uk"}, {L::spanish, "spa"},
        {L::french, "fra"},             {L::hindi, "hin"},             {L::italian, "ita"},
        {L::japanese, "jpn"},           {L::brazilianPortuguese, "por-bz"}, {L::mandarinChinese, "cmn"}};
    ASSERT_EQ(allMultilingualG2PLanguages.size(), codes.size());
    for (std::size_t i = 0; i < codes.size(); ++i) {
        EXPECT_EQ(allMultilingualG2PLanguages[i], codes[i].first);
        EXPECT_EQ(charsiuCode(codes[i].first), codes[i].second);
        EXPECT_EQ(multilingualG2PLanguageFromRawValue(codes[i].second), codes[i].first);
    }
    EXPECT_EQ(multilingualG2PLanguageFromRawValue("FRA"), std::nullopt);
    EXPECT_EQ(multilingualG2PLanguageFromRawValue("fr"), std::nullopt);
    EXPECT_EQ(languagePrefix(L::french), "<fra>: ");
    EXPECT_EQ(languagePrefix(L::french).size(), 7u);

    EXPECT_EQ(multilingualG2PLanguageFromKokoroVoice("zm_yunxi"), L::mandarinChinese);
    EXPECT_EQ(multilingualG2PLanguageFromKokoroVoice("ff_siwis"), L::french);
    EXPECT_EQ(multilingualG2PLanguageFromKokoroVoice("am"), L::americanEnglish);
    EXPECT_EQ(multilingualG2PLanguageFromKokoroVoice("Af_heart"), std::nullopt);
    EXPECT_EQ(multilingualG2PLanguageFromKokoroVoice("a"), std::nullopt);
    EXPECT_EQ(multilingualG2PLanguageFromKokoroVoice("xx_voice"), std::nullopt);
    EXPECT_EQ(multilingualG2PLanguageFromKokoroVoice("e\u0301f"), std::nullopt);  // é is one character
}

TEST(MultilingualG2PModelIds, WordBytesBehindTheTagWithoutEndToken) {
    const auto ids = MultilingualG2PModel::inputIds("chat", L::french);
    ASSERT_EQ(ids.size(), 11u);
    EXPECT_EQ(ids[0], 63);
    EXPECT_EQ(ids[7], 'c' + 3);
    EXPECT_EQ(ids.back(), 't' + 3);
    const auto accented = MultilingualG2PModel::inputIds("é", L::spanish);
    EXPECT_EQ(accented.back(), 0xA9 + 3);
}

class MultilingualG2PModelTest : public ::testing::Test {
protected:
    ttstest::ScopedEnv ci{"CI", nullptr};
    ttstest::ScratchHome home;
    fs::path models = ttstest::g2pModels() / "multilingual";
};

TEST_F(MultilingualG2PModelTest, MissingBundlesFailAndCIAnswersNil) {
    auto model = MultilingualG2PModelTestAccess::fresh();
    const fs::path folder = home.kokoroFolder();
    home.install(models / "MultilingualG2PDecoder.mlmodelc");
    try {
        model->phonemize("chat", L::french);
        ADD_FAILURE() << "loaded without an encoder";
    } catch (const MultilingualG2PError& e) {
        EXPECT_EQ(e.errorCase(), MultilingualG2PError::Case::modelLoadFailed);
        EXPECT_EQ(std::string(e.what()),
                  "Failed to load multilingual G2P CoreML model: MultilingualG2PEncoder.mlmodelc not found at " +
                      (folder / "MultilingualG2PEncoder.mlmodelc").string());
    }
    fs::remove_all(folder / "MultilingualG2PDecoder.mlmodelc");
    home.install(models / "MultilingualG2PEncoder.mlmodelc");
    try {
        model->ensureModelsAvailable();
        ADD_FAILURE() << "loaded without a decoder";
    } catch (const MultilingualG2PError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Failed to load multilingual G2P CoreML model: MultilingualG2PDecoder.mlmodelc not found at " +
                      (folder / "MultilingualG2PDecoder.mlmodelc").string());
    }
    {
        ttstest::ScopedEnv ciSet("CI", "");
        test::LogCapture logs;
        EXPECT_EQ(model->phonemize("chat", L::french), std::nullopt);
        EXPECT_TRUE(logs.contains("[MultilingualG2PModel] Multilingual G2P unavailable in CI, returning nil for word: chat"))
            << logs.all();
    }
    home.install(models / "MultilingualG2PDecoder.mlmodelc");
    test::LogCapture logs;
    EXPECT_EQ(model->phonemize("chat", L::french), (Strings{"c", "h", "a", "t"}));
    EXPECT_TRUE(logs.contains("[MultilingualG2PModel] Loaded multilingual G2P CoreML models from " + folder.string()));
}

TEST_F(MultilingualG2PModelTest, GreedyByteDecodingOverTheStandIn) {
    home.install(models / "MultilingualG2PEncoder.mlmodelc");
    home.install(models / "MultilingualG2PDecoder.mlmodelc");
    auto model = MultilingualG2PModelTestAccess::fresh();
    const std::vector<std::tuple<std::string, L, std::optional<Strings>>> cases{
        {"bonjour", L::french, Strings{"b", "o", "n", "j", "o", "u", "r"}},
        {"hello", L::americanEnglish, Strings{"h", "e", "l", "l", "o"}},
        {"ʃɑ̃", L::french, Strings{"ʃ", "ɑ̃"}},          // a combining mark stays with its letter
        {"", L::french, std::nullopt},                  // the end id first
        {"0", L::french, std::nullopt},                 // id 0 carries no byte
        {"a0b2c9d", L::spanish, Strings{"a", "b", "c", "d"}},  // ids 0, 2 and 300 are dropped
        {"aTb", L::italian, Strings{"a", "S", "b"}},    // a tie goes to the lower id
        {"a b\tc\u2003d", L::hindi, Strings{"a", "b", "c", "d"}},  // blanks are dropped
        {"a\nb", L::japanese, Strings{"a", "\n", "b"}},  // line breaks are not
        {" ", L::french, Strings{}},                    // only blanks: empty, not nil
        {"\xC3", L::french, std::nullopt},              // not UTF-8
    };
    for (const auto& [word, language, expected] : cases) EXPECT_EQ(model->phonemize(word, language), expected) << word;

    // 128 decoder runs at most, every generated id used.
    const auto longWord = model->phonemize(std::string(140, 'a'), L::french);
    ASSERT_TRUE(longWord);
    EXPECT_EQ(*longWord, Strings(128, "a"));
}

// Every damaged copy of the decoder's scores: the model's own error, or (a valid export) the
// undamaged phonemes.
TEST_F(MultilingualG2PModelTest, DamagedModelsGiveTheModelsErrorOrTheRightPhonemes) {
    home.install(models / "MultilingualG2PEncoder.mlmodelc");
    home.install(models / "MultilingualG2PDecoder.mlmodelc");
    const auto reference = MultilingualG2PModelTestAccess::fresh()->phonemize("bonjour", L::french);
    ASSERT_TRUE(reference && !reference->empty());
    const auto damaged = tavro::testsupport::damagedModels("tts_g2p_multilingual");
    ASSERT_GE(damaged.size(), 8u);
    for (const auto& d : damaged) {
        SCOPED_TRACE(d.name);
        fs::remove_all(home.kokoroFolder() / "MultilingualG2PDecoder.mlmodelc");
        home.install(d.path / "MultilingualG2PDecoder.mlmodelc");
        try {
            EXPECT_EQ(MultilingualG2PModelTestAccess::fresh()->phonemize("bonjour", L::french), reference);
            EXPECT_FALSE(tavro::testsupport::isRenamedOutput(d)) << "a renamed output was read";
        } catch (const MultilingualG2PError& e) {
            EXPECT_FALSE(d.validExport) << e.what();
            // A renamed output is refused when the models load, naming it.
            if (tavro::testsupport::isRenamedOutput(d)) {
                EXPECT_EQ(e.errorCase(), MultilingualG2PError::Case::modelLoadFailed) << e.what();
                EXPECT_TRUE(tavro::testsupport::namesMissingOutput(d, e.what())) << e.what();
            }
        }
    }
}

// A decoder of another export (its scores under another name) is refused when it loads, and is
// thrown even under CI, where only models that are not there give no phonemes.
TEST_F(MultilingualG2PModelTest, ADecoderOfAnotherExportIsRefusedEvenUnderCI) {
    home.install(models / "MultilingualG2PEncoder.mlmodelc");
    fs::create_directories(home.kokoroFolder());
    fs::copy(ttstest::g2pModels() / "multilingual_unnamed_logits" / "MultilingualG2PDecoder.mlmodelc",
             home.kokoroFolder() / "MultilingualG2PDecoder.mlmodelc", fs::copy_options::recursive);
    ttstest::ScopedEnv ciSet("CI", "1");
    auto model = MultilingualG2PModelTestAccess::fresh();
    try {
        model->phonemize("chat", L::french);
        ADD_FAILURE() << "no failure";
    } catch (const MultilingualG2PError& e) {
        EXPECT_EQ(e.errorCase(), MultilingualG2PError::Case::modelLoadFailed);
        EXPECT_EQ(std::string(e.what()), "Failed to load multilingual G2P CoreML model: "
                                         "MultilingualG2PDecoder.mlmodelc: output \"logits\" is missing");
    }
    EXPECT_EQ(&MultilingualG2PModel::shared(), &MultilingualG2PModel::shared());
}

}  // namespace
}  // namespace vocalith
