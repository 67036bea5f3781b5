// End-to-end runs over the stand-in models with full-size tables: each run holds the real key/value
// caches and the double-buffered decode state (close to a gigabyte), hence the LargeMemory suite.
// The bundle tests load the models but run none of them.
#include <gtest/gtest.h>

#include <cmath>

#include "../../LogCapture.hpp"
#include "../../models/HubTestSupport.hpp"
#include "ChatterboxTestSupport.hpp"
#include "coreml/MLModel.hpp"
#include "models/ModelHub.hpp"
#include "models/SynthesisModelNames.hpp"
#include "testsupport/ProcessDriver.hpp"
#include "tts/chatterbox/ChatterboxManager.hpp"
#include "tts/chatterbox/ChatterboxModels.hpp"
#include "testsupport/DamagedModels.hpp"
#include "tts/chatterbox/ChatterboxSynthesizer.hpp"

namespace vocalith {
namespace {

using namespace cbtest;
namespace fs = std::filesystem;
namespace names = ModelNames::Chatterbox;

// The full-size tables, generated with the stand-in models; bundles link to them.
fs::path sharedTables() { return fs::path(TAVRO_TEST_MODELS_DIR) / "chatterbox" / "tables.safetensors"; }

fs::path standIn(const std::string& variant, std::string_view bundle) {
    return fs::path(TAVRO_TEST_MODELS_DIR) / "chatterbox" / variant / bundle;
}

// A cache root holding "chatterbox-multilingual" with the stand-in models, the shared tables, a
// voice for `script` with `promptTokens` prompt tokens, and the test tokenizer.
void makeBundle(const fs::path& root, int script, int promptTokens, const std::string& prefillVariant = "standard") {
    const fs::path repo = root / "chatterbox-multilingual";
    fs::create_directories(repo / "tables");
    fs::create_symlink(standIn(prefillVariant, names::prefillFile), repo / names::prefillFile);
    for (auto name : {names::decodeFile, names::flowFile, names::vocoderFile})
        fs::create_symlink(standIn("standard", name), repo / name);
    fs::create_symlink(sharedTables(), repo / names::tablesFile);
    writeVoice(repo / names::defaultVoiceFile, promptTokens, -1, 34, static_cast<float>(script));
    writeJson(repo / names::tokenizerFile, tokenizerJson());
}

ChatterboxSynthesizer::Result run(const fs::path& root, const std::string& text = "Hi", std::uint64_t seed = 7,
                                  const std::string& language = "en") {
    const ChatterboxSynthesizer synthesizer(ChatterboxModels::load(root));
    return synthesizer.synthesize(text, language, 0.5f, 0.8f, 2.0f, 0.05f, 1.0f, seed);
}

class ChatterboxSynthesisLargeMemoryTest : public ::testing::Test {
protected:
    tavro::testsupport::TempDir dir;
    fs::path root = fs::path(dir.path()) / "Models";
    test::LogCapture log;
};

TEST_F(ChatterboxSynthesisLargeMemoryTest, ManagerSpeaksTheScriptedTokens) {
    makeBundle(root, 0, 10);
    ChatterboxManager manager(root);
    const auto audio = manager.synthesize("hi", "EN", 0.5f, 0.8f, 2.0f, 0.05f, 1.0f, 7);
    EXPECT_EQ(audio.sampleRate, 24000);
    // Three speech tokens (100, 200, 300; the start token and 7000 are not kept): 3 x 960 samples.
    ASSERT_EQ(audio.samples.size(), 2880u);
    for (int i = 0; i < 480; ++i) ASSERT_EQ(audio.samples[static_cast<std::size_t>(i)], 0.0f);
    EXPECT_EQ(audio.samples[480], 0.0f);  // the fade starts at 0
    EXPECT_NE(audio.samples[1000], 0.0f);
    EXPECT_TRUE(log.contains("[ChatterboxModels] Chatterbox assets found in cache at " +
                             (root / "chatterbox-multilingual").string()));
    EXPECT_EQ(log.count("Chatterbox Multilingual models ready"), 1);
    EXPECT_TRUE(log.contains("[ChatterboxManager] Synthesized 0.12s (3 tokens): prefill ")) << log.all();

    // The same seed gives the same samples; another seed other noise. The bundle loads once.
    EXPECT_EQ(manager.synthesize("hi", "en", 0.5f, 0.8f, 2.0f, 0.05f, 1.0f, 7).samples, audio.samples);
    EXPECT_NE(manager.synthesize("hi", "en", 0.5f, 0.8f, 2.0f, 0.05f, 1.0f, 8).samples, audio.samples);
    EXPECT_EQ(log.count("Chatterbox Multilingual models ready"), 1);
}

TEST_F(ChatterboxSynthesisLargeMemoryTest, ResultCountsAndBudgets) {
    makeBundle(root, 0, 495);  // 495 prompt tokens + 3 speech tokens fit the 500-token flow bucket
    const auto r = run(root);
    EXPECT_EQ(r.speechTokenCount, 3);
    EXPECT_EQ(r.sampledTokenCount, 6);  // 100, 6561, 200, 7000, 300, stop
    EXPECT_EQ(r.samples.size(), 2880u);
    EXPECT_GE(r.decodeSeconds, 0.0);

    tavro::testsupport::TempDir other;
    const fs::path root2 = fs::path(other.path()) / "Models";
    makeBundle(root2, 2, 495);  // six speech tokens: one more than the budget of 5
    expectChatterboxError([&] { run(root2); }, ChatterboxError::Case::generationTooLong,
                          ChatterboxError::generationTooLong(6, 5).what());
}

TEST_F(ChatterboxSynthesisLargeMemoryTest, StopsWithoutSpeechOrBeforeAnyModelRuns) {
    makeBundle(root, 1, 10);  // 7000 twice: the analyzer forces the stop, no speech token
    const auto models = ChatterboxModels::load(root);
    const ChatterboxSynthesizer synthesizer(models);
    expectProcessingFailed([&] { synthesizer.synthesize("Hi", "en", 0.5f, 0.8f, 2.0f, 0.05f, 1.0f, 1); },
                           "no speech tokens generated");
    const auto predictions = models.prefill->predictionCount();
    expectChatterboxError([&] { synthesizer.synthesize("Hi", "zh", 0.5f, 0.8f, 2.0f, 0.05f, 1.0f, 1); },
                          ChatterboxError::Case::unsupportedLanguage, ChatterboxError::unsupportedLanguage("zh").what());
    // 217 letters: [en], 217 ids, "." and the two framing ids make 221 > 256 - 2 - 34.
    expectChatterboxError(
        [&] { synthesizer.synthesize(std::string(217, 'a'), "en", 0.5f, 0.8f, 2.0f, 0.05f, 1.0f, 1); },
        ChatterboxError::Case::textTooLong, ChatterboxError::textTooLong(221, 220).what());
    // Ids a caller hands in must name rows of the text table.
    const std::int64_t rows = models.tables->textEmb.rows;
    for (const std::int64_t id : {std::int64_t{-1}, rows, std::int64_t{1} << 40}) {
        expectProcessingFailed([&] { synthesizer.synthesizeIds({255, id, 0}, 0.5f, 0.8f, 2.0f, 0.05f, 1.0f, 1); },
                               "text token id " + std::to_string(id) + " is outside the " + std::to_string(rows) +
                                   " rows of the text table");
    }
    EXPECT_EQ(models.prefill->predictionCount(), predictions);
}

TEST_F(ChatterboxSynthesisLargeMemoryTest, RunsToTheTokenCapWithoutAStop) {
    makeBundle(root, 3, 10);  // two speech tokens, then outputs above the stop token forever
    const auto r = run(root);
    // m = 34 conditioning rows + 6 text ids + 2 = 42: min(1024 - 42 - 1, 1000) = 981 draws.
    EXPECT_EQ(r.sampledTokenCount, 981);
    EXPECT_EQ(r.speechTokenCount, 2);
    EXPECT_EQ(r.samples.size(), 1920u);
}

// A prefill without an output the synthesis reads is refused when the models load, naming it.
TEST_F(ChatterboxSynthesisLargeMemoryTest, MissingPrefillOutputFails) {
    makeBundle(root, 0, 10, "prefill_missing_kv");
    expectMalformed([&] { run(root); }, "prefill: output \"kv_v\" is missing");
}

// Scores that are no number would draw token 0 at every step; they are refused instead.
TEST_F(ChatterboxSynthesisLargeMemoryTest, NaNLogitsFail) {
    makeBundle(root, 0, 10, "prefill_nan_logits");
    try {
        run(root);
        ADD_FAILURE() << "NaN logits sampled";
    } catch (const ChatterboxError& e) {
        EXPECT_EQ(e.errorCase(), ChatterboxError::Case::processingFailed) << e.what();
        EXPECT_NE(std::string(e.what()).find("logits"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("finite"), std::string::npos) << e.what();
    }
}

// Every damaged copy of the prefill scores, alignment and key cache, the decode scores and
// alignment, the mel and the audio: the engine's own error, or (a valid export) the undamaged speech.
TEST_F(ChatterboxSynthesisLargeMemoryTest, DamagedModelsGiveTheEnginesErrorOrTheRightSpeech) {
    makeBundle(root, 0, 10);
    const auto models = ChatterboxModels::load(root);
    const auto speak = [](const ChatterboxModels& m) {
        return ChatterboxSynthesizer(m).synthesize("Hi", "en", 0.5f, 0.8f, 2.0f, 0.05f, 1.0f, 7).samples;
    };
    const auto reference = speak(models);
    ASSERT_FALSE(reference.empty());
    const auto damaged = tavro::testsupport::damagedModels("tts_chatterbox");
    ASSERT_GE(damaged.size(), 60u);
    for (const auto& d : damaged) {
        SCOPED_TRACE(d.name);
        // A damaged copy damages one stage and links the other three to the stand-ins: those run
        // on the models already loaded, so each variant loads and sizes one stage of its own.
        const auto stage = [&](std::string_view file, const std::shared_ptr<platform::coreml::MLModel>& loaded) {
            std::error_code ec;
            return fs::equivalent(d.path / file / "model.onnx", standIn("standard", file) / "model.onnx", ec)
                       ? loaded
                       : platform::coreml::MLModel::load(d.path / file, {});
        };
        ChatterboxModels copy = models;
        copy.prefill = stage(names::prefillFile, models.prefill);
        copy.decode = stage(names::decodeFile, models.decode);
        copy.flow = stage(names::flowFile, models.flow);
        copy.vocoder = stage(names::vocoderFile, models.vocoder);
        ASSERT_EQ((copy.prefill != models.prefill) + (copy.decode != models.decode) + (copy.flow != models.flow) +
                      (copy.vocoder != models.vocoder),
                  1);
        try {
            const auto samples = speak(copy);
            ASSERT_EQ(samples.size(), reference.size());
            const float tolerance = d.validExport ? 1e-2f : 0.0f;
            for (std::size_t i = 0; i < samples.size(); ++i) ASSERT_NEAR(samples[i], reference[i], tolerance) << i;
        } catch (const ChatterboxError& e) {
            EXPECT_FALSE(d.validExport) << e.what();
        }
    }
}

// Models declaring other sizes than the engine reads their outputs by are refused at load, naming
// the size.
TEST_F(ChatterboxSynthesisLargeMemoryTest, ModelsOfOtherSizesAreRefusedAtLoad) {
    struct ChatterboxSizeRow {
        const char* damaged;
        std::string_view file;
        const char* message;
    };
    const ChatterboxSizeRow rows[] = {
        {"logits-extra-dim", names::prefillFile,
         "prefill: metadata \"outputVocabSize\" is 8194 but output \"logits\" has shape [1, 2, 1, 8194]"},
        {"kv_k-one-less-dim", names::prefillFile,
         "prefill: metadata \"layerCount\" is 30 but output \"kv_k\" has shape [2, 16, 1024, 64]"},
        {"step_logits-extra-dim", names::decodeFile,
         "decode: metadata \"outputVocabSize\" is 8194 but output \"logits\" has shape [1, 2, 1, 8194]"},
        {"mel-extra-dim", names::flowFile,
         "flow: metadata \"melChannels\" is 80 but output \"mel\" has shape [1, 1, 80, 1000]"},
    };
    for (const auto& row : rows) {
        tavro::testsupport::TempDir scratch;
        const fs::path bundleRoot = fs::path(scratch.path()) / "Models";
        makeBundle(bundleRoot, 0, 10);
        const fs::path link = bundleRoot / "chatterbox-multilingual" / row.file;
        fs::remove(link);
        fs::create_symlink(fs::path(TAVRO_TEST_MODELS_DIR) / "damaged" / "tts_chatterbox" / row.damaged / row.file, link);
        expectChatterboxError([&] { ChatterboxModels::load(bundleRoot); }, ChatterboxError::Case::malformedAsset,
                              std::string("Chatterbox asset is malformed: ") + row.message);
    }
}

class ChatterboxBundleTest : public hubtest::HubTest {
protected:
    void serveAux() {
        const std::string repo = "Zorvex/chatterbox-multilingual-coreml";
        const fs::path base = fs::path(fixtures.path()) / repo / "main";
        fs::create_directories(base / "tables");
        linkOrCopy(sharedTables(), base / names::tablesFile);
        writeVoice(base / names::defaultVoiceFile, 10);
        writeJson(base / names::tokenizerFile, tokenizerJson());
    }
    fs::path root = cacheDir();
    fs::path repoDir = cacheDir() / "chatterbox-multilingual";
};

TEST_F(ChatterboxBundleTest, BrokenTokenizerIsFetchedAgainOnce) {
    serveAux();
    makeBundle(root, 0, 10);
    writeBytes(repoDir / names::tokenizerFile, "");  // present, so no download; the parse fails
    const auto models = ChatterboxModels::load(root);
    EXPECT_EQ(models.repoDir, repoDir);
    EXPECT_EQ(models.tokenizer->encode("a", "en"), (std::vector<std::int64_t>{3, 10}));
    EXPECT_EQ(log.count("Aux assets failed to load ("), 1);
    // All three auxiliary files came from the hub; the shared tables were left alone.
    EXPECT_EQ(server->requestsTo("/Zorvex/chatterbox-multilingual-coreml/resolve/main/" +
                                 std::string(names::tokenizerFile)).size(), 1u);
    EXPECT_FALSE(fs::is_symlink(repoDir / names::tablesFile));
    EXPECT_TRUE(fs::exists(sharedTables()));
}

TEST_F(ChatterboxBundleTest, EmptyCacheDownloadsTheRepository) {
    serveAux();
    const fs::path base = fs::path(fixtures.path()) / "Zorvex/chatterbox-multilingual-coreml/main";
    for (auto name : {names::prefillFile, names::decodeFile, names::flowFile, names::vocoderFile})
        fs::copy(standIn("standard", name), base / name, fs::copy_options::recursive);
    const auto models = ChatterboxModels::load(root);
    EXPECT_TRUE(log.contains("Downloading Chatterbox Multilingual CoreML assets from HuggingFace"));
    for (auto name : names::auxFiles) EXPECT_TRUE(fs::exists(repoDir / name)) << name;
    EXPECT_EQ(models.voice->promptTokens.size(), 10u);
    EXPECT_EQ(models.tables->speechEmb.rows, 8194);
}

TEST_F(ChatterboxBundleTest, OfflineBrokenTokenizerReachesTheCaller) {
    makeBundle(root, 0, 10);
    writeBytes(repoDir / names::tokenizerFile, "{}");
    ModelHub::setOfflineMode(true);
    expectMalformed([&] { ChatterboxModels::load(root); }, "tokenizer json missing model.vocab");
    EXPECT_TRUE(log.contains("Offline mode: aux assets failed to load and re-fetch blocked."));
    EXPECT_TRUE(fs::exists(repoDir / names::tokenizerFile));
    EXPECT_EQ(server->requestCount(), 0u);
}

}  // namespace
}  // namespace vocalith
