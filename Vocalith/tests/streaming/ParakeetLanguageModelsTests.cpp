#include <gtest/gtest.h>

#include <filesystem>

#include "../models/HubTestSupport.hpp"
#include "asr/AsrModels.hpp"
#include "streaming/ParakeetLanguageModels.hpp"

namespace fs = std::filesystem;
using namespace vocalith;

namespace {

const fs::path standIn = fs::path(TAVRO_TEST_MODELS_DIR) / "parakeet-language-bundle" / "parakeet-ja";
constexpr const char* kRepo = "Zorvex/parakeet-0.6b-ja-coreml";

// The stand-in vocabulary holds four pieces: the blank comes after them.
struct JaConfig {
    static constexpr int blankTokenId = 4;
    static constexpr Repo repo = Repo::parakeetJa;
    static constexpr std::string_view modelDisplayName = "Parakeet JA";
    static constexpr std::string_view logCategory = "ParakeetJA";
    static constexpr std::string_view preprocessorFileName = "Preprocessor.mlmodelc";
    static constexpr std::string_view encoderFileName = "Encoder.mlmodelc";
    static constexpr std::string_view decoderFileName = "Decoderv2.mlmodelc";
    static constexpr std::string_view vocabularyFileName = "vocab.json";
    static constexpr std::optional<std::string_view> jointFileName = "Jointerv2.mlmodelc";
    static constexpr bool supportsInt8Encoder = true;
    static constexpr std::optional<std::string_view> fp32EncoderFileName = "EncoderFp32.mlmodelc";
};

struct ObjectVocabConfig : JaConfig {
    static constexpr int blankTokenId = 2;  // the object form holds ids 0 and 1
    static constexpr std::string_view vocabularyFileName = "vocab_object.json";
    static constexpr std::optional<std::string_view> jointFileName = std::nullopt;
    static constexpr bool supportsInt8Encoder = false;
};

using JaModels = ParakeetLanguageModels<JaConfig>;

class LanguageBundleTest : public hubtest::HubTest {
protected:
    fs::path folder() const { return cacheDir() / "parakeet-ja"; }
    void seed() {
        fs::create_directories(folder());
        fs::copy(standIn, folder(), fs::copy_options::recursive);
    }
    void publish() {
        for (const auto& entry : fs::recursive_directory_iterator(standIn)) {
            if (!entry.is_regular_file()) continue;
            put(kRepo, "main", fs::relative(entry.path(), standIn).generic_string(), hubtest::readAll(entry.path()));
        }
    }
};

TEST_F(LanguageBundleTest, PresenceCheckAndEncoderChoice) {
    EXPECT_FALSE(JaModels::modelsExist(folder()));
    seed();
    EXPECT_TRUE(JaModels::modelsExist(folder()));
    fs::remove_all(folder() / "Encoder.mlmodelc");
    EXPECT_TRUE(JaModels::modelsExist(folder()));  // the fp32 encoder is enough
    fs::remove_all(folder() / "Jointerv2.mlmodelc");
    EXPECT_FALSE(JaModels::modelsExist(folder()));
    const auto d = JaModels::description();
    EXPECT_EQ(d.chosenEncoderFile(true), "Encoder.mlmodelc");
    EXPECT_EQ(d.chosenEncoderFile(false), "EncoderFp32.mlmodelc");
    EXPECT_EQ(ParakeetLanguageModels<ObjectVocabConfig>::description().chosenEncoderFile(false), "Encoder.mlmodelc");
}

TEST_F(LanguageBundleTest, CompleteFolderNeedsNoHub) {
    seed();
    EXPECT_EQ(JaModels::download(folder()), folder());
    EXPECT_EQ(server->requestCount(), 0u);
}

TEST_F(LanguageBundleTest, DownloadAndLoadThroughTheHub) {
    publish();
    const auto bundle = JaModels::downloadAndLoad(folder(), false);
    EXPECT_TRUE(fs::exists(folder() / "EncoderFp32.mlmodelc/model.onnx"));
    ASSERT_TRUE(bundle.preprocessor && bundle.encoder && bundle.decoder && bundle.joint);
    EXPECT_EQ(bundle.encoder->bundlePath().filename(), "EncoderFp32.mlmodelc");
    EXPECT_EQ(bundle.blankId, 4);
    EXPECT_EQ(bundle.vocabulary.size(), 4u);
    EXPECT_EQ(bundle.vocabulary.at(1), "\xE2\x96\x81" "a");
    EXPECT_EQ(bundle.configuration.computeUnits, platform::coreml::MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_TRUE(log.contains("Loaded preprocessor, encoder (fp32), decoder, and joint"));

    // force removes the folder and fetches again, both encoders when asked.
    hubtest::writeFile(folder() / "stale.txt", "old");
    JaModels::download(folder(), true, true, true);
    EXPECT_FALSE(fs::exists(folder() / "stale.txt"));
    EXPECT_TRUE(fs::exists(folder() / "Encoder.mlmodelc/model.onnx"));
    EXPECT_TRUE(fs::exists(folder() / "EncoderFp32.mlmodelc/model.onnx"));
}

TEST_F(LanguageBundleTest, VocabularyForms) {
    seed();
    const auto objectForm = ParakeetLanguageModels<ObjectVocabConfig>::load(folder());
    EXPECT_EQ(objectForm.vocabulary.size(), 2u);  // keys "0", "1"; "x" is skipped
    EXPECT_EQ(objectForm.joint, nullptr);

    hubtest::writeFile(folder() / "vocab.json", "42");
    try {
        JaModels::load(folder());
        FAIL();
    } catch (const AsrModelsError& e) {
        EXPECT_STREQ(e.what(), "Failed to load ASR models: vocab.json: expected an array or an object of pieces");
    }
    // A vocabulary of another size than the joint scores is another model's, refused naming it.
    for (const auto& [text, why] : {std::pair<const char*, const char*>{R"(["a", "b", "c"])",
                                                                        "vocab.json: no piece for id 3; the vocabulary must "
                                                                        "hold every id below the blank id 4"},
                                    {R"(["a", "b", "c", "d", "e"])", "vocab.json: id 4 is outside the joint's 0 to 3"},
                                    {R"(["a", 1])", "vocab.json: \"[1]\": expected a string, got 1"},
                                    {"", "vocab.json: the file is empty"}}) {
        hubtest::writeFile(folder() / "vocab.json", text);
        try {
            JaModels::load(folder());
            ADD_FAILURE() << text;
        } catch (const AsrModelsError& e) {
            EXPECT_EQ(std::string(e.what()), std::string("Failed to load ASR models: ") + why);
        }
    }
    fs::remove(folder() / "vocab.json");
    try {
        JaModels::load(folder());
        FAIL();
    } catch (const AsrModelsError& e) {
        EXPECT_EQ(std::string(e.what()), "ASR model 'vocab.json' not found at: " + (folder() / "vocab.json").string());
    }
}

}  // namespace
