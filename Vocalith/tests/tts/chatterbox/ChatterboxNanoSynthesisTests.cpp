// End-to-end Nano runs over the stand-in models with full-size tables (the text table alone is
// 50276 x 768 values) and the real key/value caches and decode state: a few hundred megabytes a
// case, one bundle loaded at a time.
#include <gtest/gtest.h>

#include "../../LogCapture.hpp"
#include "../../models/HubTestSupport.hpp"
#include "ChatterboxTestSupport.hpp"
#include "coreml/MLModel.hpp"
#include "models/DownloadError.hpp"
#include "models/ModelHub.hpp"
#include "models/SynthesisModelNames.hpp"
#include "testsupport/ProcessDriver.hpp"
#include "tts/chatterbox/ChatterboxNanoConstants.hpp"
#include "tts/chatterbox/ChatterboxNanoManager.hpp"
#include "tts/chatterbox/ChatterboxNanoModels.hpp"
#include "testsupport/DamagedModels.hpp"
#include "tts/chatterbox/ChatterboxNanoSynthesizer.hpp"

namespace vocalith {
namespace {

using namespace cbtest;
namespace fs = std::filesystem;
namespace names = ModelNames::ChatterboxNano;
namespace nc = ChatterboxNanoConstants;
using Capacity = ChatterboxNanoOutputCapacity;

// The full-size tables, generated with the stand-in models; bundles link to them.
fs::path sharedTables() { return fs::path(TAVRO_TEST_MODELS_DIR) / "chatterbox_nano" / "tables.safetensors"; }

fs::path standIn(const std::string& variant, std::string_view bundle) {
    return fs::path(TAVRO_TEST_MODELS_DIR) / "chatterbox_nano" / variant / bundle;
}

struct BundleLayout {
    int script = 0;
    int promptTokens = 10;
    Capacity capacity = Capacity::standard;
    std::string t3Variant = "standard";  // where the prefill and decode stand-ins come from
    std::string prefillVariant;          // overrides the prefill alone
    bool copyModels = false;             // copies instead of links, for folders a download writes into
};

BundleLayout layout(int script, int promptTokens = 10, Capacity capacity = Capacity::standard) {
    BundleLayout s;
    s.script = script;
    s.promptTokens = promptTokens;
    s.capacity = capacity;
    return s;
}

BundleLayout variants(std::string t3Variant, std::string prefillVariant = {}, bool copyModels = false) {
    BundleLayout s;
    s.t3Variant = std::move(t3Variant);
    s.prefillVariant = std::move(prefillVariant);
    s.copyModels = copyModels;
    return s;
}

// A cache root holding "chatterbox-nano" with the stand-in models of one capacity, the shared
// tables, a voice for the script and the test tokenizer.
void makeBundle(const fs::path& root, const BundleLayout& layout = {}) {
    const fs::path repo = root / "chatterbox-nano";
    fs::create_directories(repo / "tables");
    const auto place = [&](const fs::path& from, std::string_view name) {
        if (layout.copyModels)
            fs::copy(from, repo / name, fs::copy_options::recursive);
        else
            fs::create_symlink(from, repo / name);
    };
    place(standIn(layout.prefillVariant.empty() ? layout.t3Variant : layout.prefillVariant, names::prefillFile),
          names::prefillFile);
    place(standIn(layout.t3Variant, names::decodeFile), names::decodeFile);
    const bool extended = layout.capacity == Capacity::extended;
    place(standIn(extended ? "extended" : "standard", extended ? names::flowFileExtended : names::flowFile),
          extended ? names::flowFileExtended : names::flowFile);
    place(standIn(extended ? "extended" : "standard", extended ? names::vocoderFileExtended : names::vocoderFile),
          extended ? names::vocoderFileExtended : names::vocoderFile);
    fs::create_symlink(sharedTables(), repo / names::tablesFile);
    writeNanoVoice(repo / names::defaultVoiceFile, layout.promptTokens, static_cast<float>(layout.script));
    writeNanoTokenizer(repo / "tokenizer");
}

ChatterboxNanoSynthesizer::Result run(const ChatterboxNanoModels& models, const std::string& text = "Hi",
                                      std::uint64_t seed = 7) {
    return ChatterboxNanoSynthesizer(models).synthesize(text, nc::temperature, nc::topK, nc::topP,
                                                        nc::repetitionPenalty, seed);
}

class ChatterboxNanoSynthesisTest : public ::testing::Test {
protected:
    // The bundle with another voice (and so another script) without reading the tables again.
    ChatterboxNanoModels withVoice(ChatterboxNanoModels models, int script, int promptTokens) {
        const fs::path file = fs::path(scratch.path()) / ("voice-" + std::to_string(script) + "-" +
                                                          std::to_string(promptTokens) + ".safetensors");
        writeNanoVoice(file, promptTokens, static_cast<float>(script));
        models.voice = std::make_shared<const ChatterboxTables::Voice>(ChatterboxTables::loadVoice(file));
        return models;
    }
    static ChatterboxNanoModels withT3(ChatterboxNanoModels models, const std::string& prefillVariant,
                                       const std::string& decodeVariant) {
        models.prefill = platform::coreml::MLModel::load(standIn(prefillVariant, names::prefillFile), {});
        models.decode = platform::coreml::MLModel::load(standIn(decodeVariant, names::decodeFile), {});
        return models;
    }
    tavro::testsupport::TempDir scratch;
    fs::path freshRoot() {
        dirs.push_back(std::make_unique<tavro::testsupport::TempDir>());
        return fs::path(dirs.back()->path()) / "Models";
    }
    std::vector<std::unique_ptr<tavro::testsupport::TempDir>> dirs;
    test::LogCapture log;
};

TEST_F(ChatterboxNanoSynthesisTest, ManagerLoadsOnDemandAndRetriesAFailedLoad) {
    const fs::path root = freshRoot();
    ChatterboxNanoManager manager(Capacity::standard, root);
    {
        struct Offline {
            Offline() { ModelHub::setOfflineMode(true); }
            ~Offline() { ModelHub::setOfflineMode(false); }
        } offline;
        EXPECT_THROW(manager.initialize(), DownloadError);  // an empty cache cannot load offline
    }

    makeBundle(root);
    const auto audio = manager.synthesize("hi", nc::temperature, nc::topK, nc::topP, nc::repetitionPenalty, 7);
    EXPECT_EQ(audio.sampleRate, 24000);
    // 100, 200 and 300 (the start token is not spoken) and three silence tokens: 6 x 960 samples.
    ASSERT_EQ(audio.samples.size(), 5760u);
    for (int i = 0; i <= 480; ++i) ASSERT_EQ(audio.samples[static_cast<std::size_t>(i)], 0.0f) << i;
    EXPECT_NE(audio.samples[1000], 0.0f);
    EXPECT_TRUE(log.contains("[ChatterboxNanoModels] Chatterbox Nano assets found in cache at " +
                             (root / "chatterbox-nano").string()));
    EXPECT_TRUE(log.contains("[ChatterboxNanoManager] Synthesized 0.24s (6 tokens): prefill ")) << log.all();

    // Loaded once; the same seed gives the same samples, another seed other noise.
    manager.initialize();
    EXPECT_EQ(manager.synthesize("hi", nc::temperature, nc::topK, nc::topP, nc::repetitionPenalty, 7).samples,
              audio.samples);
    EXPECT_NE(manager.synthesize("hi", nc::temperature, nc::topK, nc::topP, nc::repetitionPenalty, 8).samples,
              audio.samples);
    EXPECT_EQ(log.count("Chatterbox Nano models ready (standard capacity)"), 1);
}

TEST_F(ChatterboxNanoSynthesisTest, CountsBudgetsAndTheExtendedCapacity) {
    {  // the standard bundle is released before the extended one loads
        const fs::path root = freshRoot();
        makeBundle(root, layout(0));
        const auto models = ChatterboxNanoModels::load(root, Capacity::standard);
        const auto r = run(models);
        EXPECT_EQ(r.speechTokenCount, 6);
        EXPECT_EQ(r.sampledTokenCount, 5);  // 100, 6561, 200, 300, stop
        EXPECT_GE(r.decodeSeconds, 0.0);

        // Six speech tokens against 491 and 492 prompt tokens: budgets 6 and 5 in the 500-token bucket.
        const auto full = run(withVoice(models, 2, 491));
        EXPECT_EQ(full.speechTokenCount, 9);
        EXPECT_EQ(full.samples.size(), 9u * 960);
        expectChatterboxError([&] { run(withVoice(models, 2, 492)); }, ChatterboxError::Case::generationTooLong,
                              ChatterboxError::generationTooLong(6, 5).what());
    }

    // The extended capacity loads its own flow and vocoder (the standard ones are absent) and
    // leaves room for them.
    const fs::path extended = freshRoot();
    makeBundle(extended, layout(2, 492, Capacity::extended));
    ChatterboxNanoManager manager(Capacity::extended, extended);
    const auto audio = manager.synthesize("Hi", nc::temperature, nc::topK, nc::topP, nc::repetitionPenalty, 3);
    EXPECT_EQ(audio.samples.size(), 9u * 960);
    EXPECT_EQ(audio.sampleRate, 24000);
    EXPECT_EQ(log.count("Chatterbox Nano models ready (extended capacity)"), 1);
    EXPECT_EQ(log.count("Downloading Chatterbox Nano CoreML assets"), 0);
}

TEST_F(ChatterboxNanoSynthesisTest, TextWindowStopsAndOutputsOfOtherSizes) {
    const fs::path root = freshRoot();
    makeBundle(root, layout(1));  // the stop token is the first draw
    const auto models = ChatterboxNanoModels::load(root, Capacity::standard);
    expectProcessingFailed([&] { run(models); }, "no speech tokens generated");

    // 10 conditioning rows: "A" + 499 x "a" + "." is 501 ids, 10 + 501 + 1 = 512 fits; one more
    // letter does not, and no model runs for it.
    const auto before = models.prefill->predictionCount();
    expectChatterboxError([&] { run(models, std::string(501, 'a')); }, ChatterboxError::Case::textTooLong,
                          ChatterboxError::textTooLong(502, 501).what());
    EXPECT_EQ(models.prefill->predictionCount(), before);
    expectProcessingFailed([&] { run(models, std::string(500, 'a')); }, "no speech tokens generated");
    EXPECT_EQ(models.prefill->predictionCount(), before + 1);

    // The wide stand-ins put a stronger score at 6900, past the 6563-row speech table; drawing it
    // would read past that table. Only the output vocabulary is sampled, so the speech is the same.
    const auto narrow = withVoice(models, 0, 10);
    const auto expected = run(narrow);
    const auto got = run(withT3(narrow, "wide_logits", "wide_logits"));
    EXPECT_EQ(got.samples, expected.samples);
    EXPECT_EQ(got.sampledTokenCount, 5);
    expectProcessingFailed([&] { run(withT3(narrow, "short_logits", "standard")); },
                           "prefill: output \"logits\" has [1, 1, 100] float32, needed shape [1, 1, >=6563]");
    // Scores that are no number would draw token 0 at every step.
    try {
        run(withT3(narrow, "nan_logits", "standard"));
        ADD_FAILURE() << "NaN logits sampled";
    } catch (const ChatterboxError& e) {
        EXPECT_EQ(e.errorCase(), ChatterboxError::Case::processingFailed) << e.what();
        EXPECT_NE(std::string(e.what()).find("finite"), std::string::npos) << e.what();
    }
}

// Every damaged copy of the scores, the value cache, the mel and the audio: the engine's own error,
// or (a valid export) the undamaged speech.
TEST_F(ChatterboxNanoSynthesisTest, DamagedModelsGiveTheEnginesErrorOrTheRightSpeech) {
    const fs::path root = freshRoot();
    makeBundle(root);
    const auto models = ChatterboxNanoModels::load(root, Capacity::standard);
    const auto reference = run(models).samples;
    ASSERT_FALSE(reference.empty());
    const auto damaged = tavro::testsupport::damagedModels("tts_chatterbox_nano");
    ASSERT_GE(damaged.size(), 45u);
    for (const auto& d : damaged) {
        SCOPED_TRACE(d.name);
        ChatterboxNanoModels copy = models;
        copy.prefill = platform::coreml::MLModel::load(d.path / names::prefillFile, {});
        copy.decode = platform::coreml::MLModel::load(d.path / names::decodeFile, {});
        copy.flow = platform::coreml::MLModel::load(d.path / names::flowFile, {});
        copy.vocoder = platform::coreml::MLModel::load(d.path / names::vocoderFile, {});
        try {
            const auto samples = run(copy).samples;
            ASSERT_EQ(samples.size(), reference.size());
            const float tolerance = d.validExport ? 1e-2f : 0.0f;
            for (std::size_t i = 0; i < samples.size(); ++i) ASSERT_NEAR(samples[i], reference[i], tolerance) << i;
        } catch (const ChatterboxError& e) {
            EXPECT_FALSE(d.validExport) << e.what();
        }
    }
}

class ChatterboxNanoBundleTest : public hubtest::HubTest {
protected:
    const std::string repo = "Zorvex/chatterbox-nano-coreml";
    fs::path base = fs::path(fixtures.path()) / repo / "main";
    fs::path root = cacheDir();
    fs::path repoDir = cacheDir() / "chatterbox-nano";

    void serveAux() {
        fs::create_directories(base / "tables");
        linkOrCopy(sharedTables(), base / names::tablesFile);
        writeNanoVoice(base / names::defaultVoiceFile, 10);
        writeNanoTokenizer(base / "tokenizer");
    }
};

TEST_F(ChatterboxNanoBundleTest, StandardFolderLoadedForExtendedDownloadsTheExtendedModels) {
    serveAux();
    for (auto name : {names::flowFileExtended, names::vocoderFileExtended})
        fs::copy(standIn("extended", name), base / name, fs::copy_options::recursive);
    for (auto name : {names::prefillFile, names::decodeFile})
        fs::copy(standIn("standard", name), base / name, fs::copy_options::recursive);
    makeBundle(root, variants("standard", {}, true));  // the standard files only
    const auto models = ChatterboxNanoModels::load(root, Capacity::extended);
    EXPECT_EQ(models.capacity, Capacity::extended);
    EXPECT_EQ(models.repoDir, repoDir);
    EXPECT_TRUE(log.contains("Downloading Chatterbox Nano CoreML assets from HuggingFace\xE2\x80\xA6"));
    EXPECT_TRUE(fs::exists(repoDir / names::flowFileExtended / "model.onnx"));
    EXPECT_TRUE(fs::exists(repoDir / names::vocoderFileExtended / "model.onnx"));
    EXPECT_EQ(models.tables->speechEmb.rows, 6563);
}

TEST_F(ChatterboxNanoBundleTest, BrokenAddedTokensAreFetchedAgainOnce) {
    serveAux();
    makeBundle(root);
    writeBytes(repoDir / names::addedTokensFile, R"({"": 5})");  // present, so no download; rejected
    const auto models = ChatterboxNanoModels::load(root, Capacity::standard);
    EXPECT_EQ(models.tokenizer->encode("a<x>"), (std::vector<std::int64_t>{97, 400}));
    EXPECT_EQ(log.count("Aux assets failed to load ("), 1);
    EXPECT_EQ(server->requestsTo("/" + repo + "/resolve/main/" + std::string(names::addedTokensFile)).size(), 1u);
    EXPECT_EQ(log.count("Downloading Chatterbox Nano CoreML assets"), 0);
}

}  // namespace
}  // namespace vocalith
