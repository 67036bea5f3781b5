// The English word model over the generated stand-in pair (tools/testmodels/gen_tts_g2p.py): a
// correctly fed decoder copies the word's ids, so the outputs show the ids, the positions and the
// mask it was given.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "../LogCapture.hpp"
#include "TtsTestSupport.hpp"
#include "testsupport/DamagedModels.hpp"
#include "tts/textfront/G2PModel.hpp"

namespace vocalith {

struct G2PModelTestAccess {
    static std::unique_ptr<G2PModel> fresh() { return std::unique_ptr<G2PModel>(new G2PModel()); }
};

namespace {

using Error = G2PModel::G2PModelError;
using Strings = std::vector<std::string>;
namespace fs = std::filesystem;

std::string readText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

template <typename F>
Error expectG2PError(F&& f) {
    try {
        f();
    } catch (const Error& e) {
        return e;
    }
    ADD_FAILURE() << "no G2PModelError";
    return Error::encoderPredictionFailed();
}

class G2PModelTest : public ::testing::Test {
protected:
    ttstest::ScopedEnv ci{"CI", nullptr};
    ttstest::ScratchHome home;
    fs::path english = ttstest::g2pModels() / "english";

    void installAll() {
        home.install(english / "g2p_vocab.json");
        home.install(english / "G2PEncoder.mlmodelc");
        home.install(english / "G2PDecoder.mlmodelc");
    }
};

TEST_F(G2PModelTest, MissingFilesFailInOrderAndCIAnswersNil) {
    auto model = G2PModelTestAccess::fresh();
    const fs::path folder = home.kokoroFolder();
    auto e = expectG2PError([&] { model->phonemize("cat"); });
    EXPECT_EQ(e.errorCase(), Error::Case::vocabLoadFailed);
    EXPECT_EQ(std::string(e.what()), "Failed to load G2P g2p_vocab.json: g2p_vocab.json not found at " +
                                         (folder / "g2p_vocab.json").string());

    home.install(english / "g2p_vocab.json");
    home.install(english / "G2PDecoder.mlmodelc");
    e = expectG2PError([&] { model->ensureModelsAvailable(); });
    EXPECT_EQ(std::string(e.what()), "Failed to load G2P CoreML model: G2PEncoder.mlmodelc not found at " +
                                         (folder / "G2PEncoder.mlmodelc").string());

    fs::remove_all(folder / "G2PDecoder.mlmodelc");
    home.install(english / "G2PEncoder.mlmodelc");
    e = expectG2PError([&] { model->phonemize("cat"); });
    EXPECT_EQ(e.errorCase(), Error::Case::modelLoadFailed);
    EXPECT_EQ(std::string(e.what()), "Failed to load G2P CoreML model: G2PDecoder.mlmodelc not found at " +
                                         (folder / "G2PDecoder.mlmodelc").string());
    {
        ttstest::ScopedEnv ciSet("CI", "");
        test::LogCapture logs;
        EXPECT_EQ(model->phonemize("cat"), std::nullopt);
        EXPECT_TRUE(logs.contains("[G2PModel] G2P unavailable in CI, returning nil for word: cat")) << logs.all();
    }

    // The failed attempts are retried once the files are there.
    home.install(english / "G2PDecoder.mlmodelc");
    EXPECT_EQ(model->phonemize("cat"), (Strings{"k", "æ", "t"}));
}

TEST_F(G2PModelTest, VocabularyOfTheWrongShapeFailsAsAWhole) {
    const fs::path vocab = home.kokoroFolder() / "g2p_vocab.json";
    // The refusal names the field and its value; a special id of another type is refused too, not
    // dropped for the built-in one.
    const std::vector<std::pair<std::string, std::string>> invalid{
        {R"([1])", "expected an object, got an array"},
        {R"({"id_to_phoneme": {}})", "\"grapheme_to_id\": key not found"},
        {R"({"grapheme_to_id": {"a": 10, "b": "11"}, "id_to_phoneme": {}})",
         "\"grapheme_to_id.b\": expected an integer, got \"11\""},
        {R"({"grapheme_to_id": {"a": 10.5}, "id_to_phoneme": {}})", "\"grapheme_to_id.a\": expected a whole number, got 10.5"},
        {R"({"grapheme_to_id": {"a": 4294967296}, "id_to_phoneme": {}})", "\"grapheme_to_id.a\": "},
        {R"({"grapheme_to_id": {}, "id_to_phoneme": {"10": 5}})", "\"id_to_phoneme.10\": expected a string, got 5"},
        {R"({"grapheme_to_id": {}, "id_to_phoneme": []})", "\"id_to_phoneme\": expected an object, got []"},
        {R"({"grapheme_to_id": {}, "id_to_phoneme": {}, "eos_token_id": "2"})",
         "\"eos_token_id\": expected an integer, got \"2\""},
        {R"({"grapheme_to_id": {}, "id_to_phoneme": {}, "bos_token_id": 1.5})", "\"bos_token_id\": expected a whole number"},
    };
    for (const auto& [content, why] : invalid) {
        ttstest::writeFile(vocab, content);
        auto model = G2PModelTestAccess::fresh();
        const auto e = expectG2PError([&] { model->phonemize("a"); });
        EXPECT_EQ(e.errorCase(), Error::Case::vocabLoadFailed) << content;
        EXPECT_EQ(std::string(e.what()).rfind("Failed to load G2P g2p_vocab.json: g2p_vocab.json: " + why, 0), 0u)
            << e.what();
    }
    // Text that is not JSON, or none: refused naming the file.
    for (const auto& [text, why] : {std::pair<const char*, const char*>{R"({"grapheme_to_id": )", "not valid JSON: "},
                                    {"", "the file is empty"}}) {
        ttstest::writeFile(vocab, text);
        auto model = G2PModelTestAccess::fresh();
        const auto e = expectG2PError([&] { model->phonemize("a"); });
        EXPECT_EQ(std::string(e.what()).rfind(std::string("Failed to load G2P g2p_vocab.json: g2p_vocab.json: ") + why, 0), 0u)
            << e.what();
    }
}

TEST_F(G2PModelTest, GreedyDecodingOverTheStandIn) {
    installAll();
    test::LogCapture logs;
    auto model = G2PModelTestAccess::fresh();
    const std::vector<std::pair<std::string, std::optional<Strings>>> cases{
        {"cat", Strings{"k", "æ", "t"}},
        {"sh", Strings{"s", "h"}},            // a two-letter key is ignored
        {"aqt", Strings{"æ", "t"}},           // q's id has no phoneme
        {"a0t", Strings{"æ", "t"}},           // id 0 never speaks
        {"a?t", Strings{"æ", "t"}},           // unknown character: the unknown id, skipped
        {"#a", std::nullopt},                 // the end id first
        {"", std::nullopt},                   // [begin, end]: the end id first
        {"???", std::nullopt},                // only unknown ids
        {std::string(70, '?'), std::nullopt},  // 64 unknown ids, then the cap
        {"é", Strings{"p"}},                  // tie between 25 and 45: the lower id
        {"ñ", Strings{"ɹ"}},                  // NaN at id 5 never wins
        {"Cat", Strings{"æ", "t"}},           // no case folding
        {"e\u0301", std::nullopt},            // one character, and not the key "é" as written
    };
    for (const auto& [word, expected] : cases) EXPECT_EQ(model->phonemize(word), expected) << word;
    // The decoder stops after 64 appended ids; all of them are used.
    const auto longWord = model->phonemize(std::string(70, 'a'));
    ASSERT_TRUE(longWord);
    EXPECT_EQ(*longWord, Strings(64, "æ"));
    EXPECT_EQ(logs.count("[G2PModel] Loaded G2P vocab (30 graphemes, 30 phonemes)"), 1) << logs.all();
    EXPECT_EQ(logs.count("[G2PModel] Loaded G2P CoreML models"), 1);
}

TEST_F(G2PModelTest, SpecialIdsComeFromTheVocabulary) {
    installAll();
    std::string vocab = readText(english / "g2p_vocab.json");
    const auto at = vocab.find("\"unk_token_id\": 3");
    ASSERT_NE(at, std::string::npos);
    vocab.replace(at, std::string("\"unk_token_id\": 3").size(), "\"unk_token_id\": 10");
    ttstest::writeFile(home.kokoroFolder() / "g2p_vocab.json", vocab);
    auto model = G2PModelTestAccess::fresh();
    // 'a' now carries the unknown id, and the unknown id is never spoken.
    EXPECT_EQ(model->phonemize("cat"), (Strings{"k", "t"}));
    EXPECT_EQ(model->phonemize("c?t"), (Strings{"k", "t"}));
}

// Every damaged copy of the decoder's scores and the encoder's states: the model's own error, or
// (a valid export) the undamaged phonemes.
TEST_F(G2PModelTest, DamagedModelsGiveTheModelsErrorOrTheRightPhonemes) {
    installAll();
    const auto reference = G2PModelTestAccess::fresh()->phonemize("cat");
    ASSERT_TRUE(reference && !reference->empty());
    const auto damaged = tavro::testsupport::damagedModels("tts_g2p");
    ASSERT_GE(damaged.size(), 19u);
    for (const auto& d : damaged) {
        SCOPED_TRACE(d.name);
        for (const char* file : {"G2PEncoder.mlmodelc", "G2PDecoder.mlmodelc", "g2p_vocab.json"}) {
            fs::remove_all(home.kokoroFolder() / file);
            home.install(d.path / file);
        }
        const bool typed = d.variant.rfind("typed-", 0) == 0;
        try {
            EXPECT_EQ(G2PModelTestAccess::fresh()->phonemize("cat"), reference);
            EXPECT_FALSE(tavro::testsupport::isRenamedOutput(d)) << "a renamed output was read";
            EXPECT_FALSE(typed) << "a vocabulary field of another type or range was read";
            EXPECT_TRUE(tavro::testsupport::damagedJsonFile(d).empty()) << "a JSON file nested too deep or giving a key twice was read";
        } catch (const Error& e) {
            EXPECT_FALSE(d.validExport) << e.what();
            // A JSON file nested too deep or giving a key twice is refused naming it.
            if (!tavro::testsupport::damagedJsonFile(d).empty()) {
                EXPECT_TRUE(tavro::testsupport::refusesDamagedJson(d, e.what())) << e.what();
            }
            // A vocabulary field of another type or range is refused naming the file and the field.
            if (typed) {
                const std::string field = d.variant.substr(d.variant.find('-', 6) + 1);
                EXPECT_EQ(e.errorCase(), Error::Case::vocabLoadFailed) << e.what();
                EXPECT_NE(std::string(e.what()).find("g2p_vocab.json: \"" + field + "\": "), std::string::npos) << e.what();
            }
            // A renamed output is refused when the models load, naming it.
            if (tavro::testsupport::isRenamedOutput(d)) {
                EXPECT_EQ(e.errorCase(), Error::Case::modelLoadFailed) << e.what();
                EXPECT_TRUE(tavro::testsupport::namesMissingOutput(d, e.what())) << e.what();
            }
        }
    }
}

// A decoder of another export (its scores under another name) is refused when it loads, and is
// thrown even under CI, where only models that are not there give no phonemes.
TEST_F(G2PModelTest, ModelsOfAnotherExportAreRefusedEvenUnderCI) {
    home.install(english / "g2p_vocab.json");
    home.install(english / "G2PEncoder.mlmodelc");
    fs::create_directories(home.kokoroFolder());
    fs::copy(ttstest::g2pModels() / "english_unnamed_logits" / "G2PDecoder.mlmodelc",
             home.kokoroFolder() / "G2PDecoder.mlmodelc", fs::copy_options::recursive);
    ttstest::ScopedEnv ciSet("CI", "1");
    auto model = G2PModelTestAccess::fresh();
    const auto e = expectG2PError([&] { model->phonemize("cat"); });
    EXPECT_EQ(e.errorCase(), Error::Case::modelLoadFailed);
    EXPECT_EQ(std::string(e.what()),
              "Failed to load G2P CoreML model: G2PDecoder.mlmodelc: output \"logits\" is missing");
    EXPECT_EQ(&G2PModel::shared(), &G2PModel::shared());
}

}  // namespace
}  // namespace vocalith
