#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "../models/HubTestSupport.hpp"
#include "VocabTestSupport.hpp"
#include "asr/AsrModels.hpp"
#include "vocabulary/CtcModels.hpp"
#include "vocabulary/CtcTokenizer.hpp"
#include "vocabulary/CustomVocabularyWithCtcTokens.hpp"

using namespace vocalith;
namespace fs = std::filesystem;
using tavro::testsupport::TempDir;

namespace {

constexpr const char* kRepo = "Zorvex/parakeet-ctc-110m-coreml";
fs::path ctcRoot() { return fs::path(TAVRO_TEST_MODELS_DIR) / "ctc"; }
fs::path ctcFolder() { return ctcRoot() / "parakeet-ctc-110m-coreml"; }

AsrModelsError::Case asrFailure(const std::function<void()>& run, std::string* what = nullptr) {
    try {
        run();
    } catch (const AsrModelsError& e) {
        if (what) *what = e.what();
        return e.errorCase();
    }
    ADD_FAILURE() << "no AsrModelsError";
    return AsrModelsError::Case::downloadFailed;
}

class CtcModelsHubTest : public hubtest::HubTest {
protected:
    void publish() {
        for (const auto& entry : fs::recursive_directory_iterator(ctcFolder())) {
            if (!entry.is_regular_file()) continue;
            put(kRepo, "main", fs::relative(entry.path(), ctcFolder()).string(), hubtest::readAll(entry.path()));
        }
    }
    fs::path repoFolder() const { return cacheDir() / "parakeet-ctc-110m-coreml"; }
};

TEST(CtcModelVariant, RawValuesAndRepositories) {
    EXPECT_EQ(ctcModelVariantFromRawValue("ctc06b"), CtcModelVariant::ctc06b);
    EXPECT_EQ(ctcModelVariantFromRawValue("ctc110m"), CtcModelVariant::ctc110m);
    EXPECT_FALSE(ctcModelVariantFromRawValue("CTC110M"));
    EXPECT_EQ(displayName(CtcModelVariant::ctc06b), "Parakeet CTC 0.6B (pure)");
    EXPECT_EQ(rawValue(repo(CtcModelVariant::ctc06b)), "Zorvex/parakeet-ctc-0.6b-coreml");
    EXPECT_EQ(folderName(repo(CtcModelVariant::ctc110m)), "parakeet-ctc-110m-coreml");
    vocabtest::ScopedEnv data("XDG_DATA_HOME", "/data/home");
    EXPECT_EQ(CtcModels::defaultCacheDirectory(CtcModelVariant::ctc06b),
              fs::path("/data/home/Vocalith/Models/parakeet-ctc-0.6b-coreml"));
}

TEST(CtcModels, ReadsTheVocabularyAndRefusesOtherShapes) {
    TempDir dir;
    vocabtest::writeFile(dir, "vocab.json", R"({"0":"<unk>","x":"skip","+1":"b","02":"c"})");
    const auto vocabulary = CtcModels::loadVocabulary(dir.path());
    EXPECT_EQ(vocabulary, (std::map<std::int64_t, std::string>{{0, "<unk>"}, {1, "b"}, {2, "c"}}));

    std::string what;
    const std::vector<std::pair<const char*, std::string>> bad{
        {R"(["<unk>","a"])", "CTC vocabulary at "},
        {R"({})", "CTC vocabulary at "},
        {R"({"x":"a"})", "CTC vocabulary at "},
        {R"({"0":"a","1":5})", "vocab.json: \"1\": expected a string, got 5"},
        {R"({"0":"a","2":"b"})", "vocab.json: the ids run from 0 to 2 for 2 pieces"},
        {R"({"-1":"a","0":"b"})", "vocab.json: the ids run from -1 to 0 for 2 pieces"},
        {"{\"0\":", "vocab.json: not valid JSON"},
        {"", "vocab.json: the file is empty"}};
    for (const auto& [text, message] : bad) {
        vocabtest::writeFile(dir, "vocab.json", text);
        EXPECT_EQ(asrFailure([&] { CtcModels::loadVocabulary(dir.path()); }, &what), AsrModelsError::Case::loadingFailed)
            << text;
        EXPECT_NE(what.find("Failed to load ASR models: " + message), std::string::npos) << what;
    }

    TempDir empty;
    EXPECT_EQ(asrFailure([&] { CtcModels::loadVocabulary(empty.path()); }, &what), AsrModelsError::Case::modelNotFound);
    EXPECT_EQ(what, "ASR model 'vocab.json' not found at: " + empty.file("vocab.json"));
}

TEST(CtcModels, PresenceOnlyLooksAtNames) {
    TempDir dir;
    fs::create_directories(dir.file("MelSpectrogram.mlmodelc"));
    vocabtest::writeFile(dir, "AudioEncoder.mlmodelc", "not a bundle");
    EXPECT_FALSE(CtcModels::modelsExist(dir.path()));
    vocabtest::writeFile(dir, "vocab.json", "[]");
    EXPECT_TRUE(CtcModels::modelsExist(dir.path()));
    fs::remove_all(dir.file("MelSpectrogram.mlmodelc"));
    EXPECT_FALSE(CtcModels::modelsExist(dir.path()));
}

TEST(CtcModels, LoadsDirectlyFromAFolder) {
    test::LogCapture log;
    const CtcModels models = CtcModels::loadDirect(ctcFolder(), CtcModelVariant::ctc110m);
    EXPECT_TRUE(models.melSpectrogram && models.encoder);
    EXPECT_EQ(models.vocabulary.size(), 5u);
    EXPECT_EQ(models.configuration.computeUnits, platform::coreml::MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_TRUE(models.configuration.allowLowPrecisionAccumulationOnGPU);
    EXPECT_TRUE(log.contains("Loaded MelSpectrogram directly from: " + (ctcFolder() / "MelSpectrogram.mlmodelc").string()));
    EXPECT_TRUE(log.contains("CTC models loaded with computeUnits: cpuAndNeuralEngine"));
    EXPECT_TRUE(log.contains("Successfully loaded CTC models directly (5 vocab tokens)"));

    TempDir dir;
    std::string what;
    EXPECT_EQ(asrFailure([&] { CtcModels::loadDirect(dir.path(), CtcModelVariant::ctc110m); }, &what),
              AsrModelsError::Case::modelNotFound);
    EXPECT_EQ(what, "ASR model 'MelSpectrogram' not found at: " + dir.file("MelSpectrogram.mlmodelc"));

    // A damaged bundle that cannot be compiled either: the compile's error.
    fs::copy(ctcFolder(), dir.path(), fs::copy_options::recursive);
    vocabtest::writeFile(dir, "AudioEncoder.mlmodelc/model.onnx", "garbage");
    EXPECT_ANY_THROW(CtcModels::loadDirect(dir.path(), CtcModelVariant::ctc110m));
    EXPECT_TRUE(log.contains("Direct load failed, attempting compilation..."));
}

TEST_F(CtcModelsHubTest, DownloadsLoadsAndSkipsWhatIsPresent) {
    publish();
    const fs::path folder = CtcModels::download(repoFolder(), CtcModelVariant::ctc110m, false);
    EXPECT_EQ(folder, repoFolder());
    EXPECT_TRUE(CtcModels::modelsExist(folder));
    EXPECT_TRUE(fs::exists(folder / "tokenizer.json"));
    EXPECT_TRUE(log.contains("Successfully downloaded CTC models (Parakeet CTC 110M (hybrid))"));
    const CtcModels models = CtcModels::load(folder, CtcModelVariant::ctc110m);
    EXPECT_EQ(models.vocabulary.at(1), "\u2581zor");
    EXPECT_TRUE(log.contains("Successfully loaded CTC models (Parakeet CTC 110M (hybrid)) and vocabulary"));

    server->clearRequests();
    EXPECT_EQ(CtcModels::download(repoFolder(), CtcModelVariant::ctc110m, false), repoFolder());
    EXPECT_EQ(server->requestCount(), 0u);
    EXPECT_TRUE(log.contains("CTC models already present at: " + repoFolder().string()));
}

TEST_F(CtcModelsHubTest, ForcedDownloadDeletesOnlyTheRepositoryFolder) {
    publish();
    hubtest::writeFile(repoFolder() / "stale.bin", "old");
    const fs::path foreign = cacheDir() / "my-models";
    hubtest::writeFile(foreign / "notes.txt", "mine");
    EXPECT_EQ(CtcModels::download(foreign, CtcModelVariant::ctc110m, true), foreign);
    EXPECT_EQ(hubtest::readAll(foreign / "notes.txt"), "mine");
    EXPECT_FALSE(fs::exists(repoFolder() / "stale.bin"));
    EXPECT_TRUE(CtcModels::modelsExist(repoFolder()));

    // A complete folder is fetched again when forced.
    hubtest::writeFile(repoFolder() / "stale.bin", "old");
    server->clearRequests();
    EXPECT_EQ(CtcModels::download(repoFolder(), CtcModelVariant::ctc110m, true), repoFolder());
    EXPECT_GT(server->requestCount(), 0u);
    EXPECT_FALSE(fs::exists(repoFolder() / "stale.bin"));
    EXPECT_TRUE(CtcModels::modelsExist(repoFolder()));
}

TEST_F(CtcModelsHubTest, VocabularyFileWithCtcTokensUsesTheDefaultFolder) {
    publish();
    env.set("XDG_DATA_HOME", cache.path());
    TempDir dir;
    const auto file = vocabtest::writeFile(dir, "terms.json",
                                           R"({"terms":[{"text":"Zorvex","tokenIds":[9],"aliases":["zor vex"]},)"
                                           R"({"text":"Tavro","weight":2}],"alpha":0.7})");
    const auto loaded = CustomVocabularyContext::loadWithCtcTokens(file.string(), CtcModelVariant::ctc110m);
    EXPECT_TRUE(CtcModels::modelsExist(CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m)));
    ASSERT_EQ(loaded.vocab.terms.size(), 2u);
    EXPECT_EQ(loaded.vocab.terms[0].ctcTokenIds, (std::vector<std::int64_t>{1, 2, 3}));
    EXPECT_FALSE(loaded.vocab.terms[0].tokenIds);
    EXPECT_EQ(loaded.vocab.terms[0].aliases, std::vector<std::string>{"zor vex"});
    EXPECT_EQ(loaded.vocab.terms[1].ctcTokenIds, std::vector<std::int64_t>{4});
    EXPECT_EQ(loaded.vocab.terms[1].weight, 2.0f);
    EXPECT_FLOAT_EQ(loaded.vocab.alpha, 0.7f);
    EXPECT_EQ(loaded.models.vocabulary.size(), 5u);

    const CtcModels again = CtcModels::downloadAndLoad(std::nullopt, CtcModelVariant::ctc110m);
    EXPECT_EQ(again.vocabulary, loaded.models.vocabulary);
}

TEST(CtcTokenizer, EncodesTermsForTheCtcVocabulary) {
    const auto tokenizer = CtcTokenizer::load(ctcFolder());
    EXPECT_EQ(tokenizer->encode("Zorvex"), (std::vector<std::int64_t>{1, 2, 3}));
    EXPECT_EQ(tokenizer->encode("ZORVEX"), tokenizer->encode("zorvex"));
    EXPECT_EQ(tokenizer->encodeWithoutBoundary("zorvex"), (std::vector<std::int64_t>{0, 0, 0, 2, 3}));
    EXPECT_EQ(tokenizer->encodeVariants("zorvex"),
              (std::vector<std::vector<std::int64_t>>{{1, 2, 3}, {0, 0, 0, 2, 3}}));
    EXPECT_EQ(tokenizer->encode(""), std::vector<std::int64_t>{0});
    EXPECT_TRUE(tokenizer->encodeWithoutBoundary("").empty());
    EXPECT_EQ(tokenizer->encodeVariants(""), (std::vector<std::vector<std::int64_t>>{{0}, {}}));

    TempDir dir;
    vocabtest::writeFile(dir, "tokenizer.json",
                         R"({"model":{"type":"BPE","vocab":{"a":5,"\u2581a":5},"merges":["\u2581 a"]}})");
    EXPECT_EQ(CtcTokenizer::load(dir.path())->encodeVariants("A"), (std::vector<std::vector<std::int64_t>>{{5}}));
}

TEST(CtcTokenizer, LoadErrors) {
    TempDir dir;
    try {
        CtcTokenizer::load(dir.path());
        ADD_FAILURE();
    } catch (const CtcTokenizerError& e) {
        EXPECT_EQ(e.kind(), CtcTokenizerError::Case::tokenizerNotFound);
        EXPECT_EQ(std::string(e.what()), "tokenizer.json not found at " + dir.path());
    }
    vocabtest::writeFile(dir, "tokenizer.json", R"({"model":{"type":"Unigram","vocab":{},"merges":[]}})");
    try {
        CtcTokenizer::load(dir.path());
        ADD_FAILURE();
    } catch (const CtcTokenizerError& e) {
        EXPECT_EQ(e.kind(), CtcTokenizerError::Case::initializationFailed);
        EXPECT_EQ(std::string(e.what()),
                  "Failed to initialize HuggingFace tokenizer: Unsupported tokenizer type: Unigram. Only 'BPE' is supported.");
    }
    vocabtest::writeFile(dir, "tokenizer.json", "{");
    try {
        CtcTokenizer::load(dir.path());
        ADD_FAILURE();
    } catch (const CtcTokenizerError& e) {
        EXPECT_EQ(e.kind(), CtcTokenizerError::Case::initializationFailed);
    }

    vocabtest::ScopedEnv data("XDG_DATA_HOME", dir.path());
    try {
        CtcTokenizer::load();
        ADD_FAILURE();
    } catch (const CtcTokenizerError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "tokenizer.json not found at " + dir.path() + "/Vocalith/Models/parakeet-ctc-110m-coreml");
    }
}

}  // namespace
