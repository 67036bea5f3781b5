// The LuxTTS manager: its life cycle, the variant it picks, and the three request levels, which
// all end in the same synthesis.
#include <gtest/gtest.h>

#include "../LogCapture.hpp"
#include "LuxTtsG2pFixture.hpp"
#include "LuxTtsTestSupport.hpp"
#include "models/ModelHub.hpp"
#include "testsupport/AudioFixtures.hpp"
#include "testsupport/EnvGuard.hpp"
#include "testsupport/ProcessDriver.hpp"
#include "tts/luxtts/LuxTtsG2p.hpp"
#include "tts/luxtts/LuxTtsManager.hpp"
#include "tts/luxtts/LuxTtsTokenizer.hpp"

using namespace vocalith;
namespace fs = std::filesystem;
using Case = LuxTtsError::Case;

namespace {

const std::string kNotInitialized = "LuxTTS is not initialized. Call initialize() first.";

class LuxTtsManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        luxtts_test::copyRepo(dir.path());
        prompt = dir.file("prompt.wav");
        tavro::testsupport::writeWav(prompt, luxtts_test::tone(1.0, 0.2), 1, 24000, true);
        env.set("VOCALITH_RESOURCES_DIR", resources.dir.path());
        env.unset("VOCALITH_LUXTTS_VARIANT");
    }

    tavro::testsupport::TempDir dir;
    luxtts_fixture::Files resources;
    tavro::testsupport::EnvGuard env;
    std::string prompt;
    vocalith::test::LogCapture log;
};

TEST_F(LuxTtsManagerTest, RefusesRequestsUntilInitializedAndAfterCleanup) {
    LuxTtsManager manager(fs::path(dir.path()));
    EXPECT_FALSE(manager.isAvailable());
    const std::string missing = dir.file("no-such-prompt.wav");
    const auto refuseAll = [&] {
        luxtts_test::expectLuxError([&] { manager.synthesize("cat", missing, "dog", 1, 42); }, Case::notInitialized,
                                    kNotInitialized);
        luxtts_test::expectLuxError([&] { manager.synthesizePhonemes("ab", missing, "ab", 1, 42); },
                                    Case::notInitialized, kNotInitialized);
        luxtts_test::expectLuxError(
            [&] {
                manager.synthesizeTokenIds({1, 2}, missing, {3}, 1, 42);
            },
            Case::notInitialized, kNotInitialized);
    };
    refuseAll();

    manager.initialize();
    manager.initialize();
    EXPECT_TRUE(manager.isAvailable());
    EXPECT_EQ(log.count("Loaded gpu/TextEncoder.mlmodelc"), 1);
    EXPECT_TRUE(log.contains("[LuxTtsManager] LuxTTS ready (variant: gpu)"));
    const auto g2p = manager.englishG2p();

    manager.cleanup();
    EXPECT_FALSE(manager.isAvailable());
    refuseAll();
    // The converter outlives the models; it is not read again.
    fs::remove(resources.lexicon);
    EXPECT_EQ(manager.englishG2p(), g2p);

    manager.initialize();  // the files are still in the folder: no download
    EXPECT_EQ(manager.synthesizeTokenIds({5, 6, 7, 8}, prompt, {1, 2, 3}, 1, 42).sampleRate, 48000);
}

TEST_F(LuxTtsManagerTest, TheThreeLevelsMeetInOneSynthesis) {
    auto manager = LuxTtsManager::downloadAndCreate(fs::path(dir.path()));
    ASSERT_TRUE(manager->isAvailable());
    const std::string text = "the cat", promptText = "the red dog and the bus";
    const auto viaText = manager->synthesize(text, prompt, promptText, 1.0f, 42);
    EXPECT_GT(viaText.samples.size(), 0u);

    const auto g2p = manager->englishG2p();
    const std::string phonemes = g2p->phonemize(text), promptPhonemes = g2p->phonemize(promptText);
    EXPECT_EQ(manager->synthesizePhonemes(phonemes, prompt, promptPhonemes, 1.0f, 42).samples, viaText.samples);

    const LuxTtsTokenizer tokenizer(fs::path(dir.path()) / "luxtts/tokens.txt");
    const auto viaIds =
        manager->synthesizeTokenIds(tokenizer.tokenIds(phonemes), prompt, tokenizer.tokenIds(promptPhonemes), 1.0f, 42);
    EXPECT_EQ(viaIds.samples, viaText.samples);
    EXPECT_EQ(viaIds.featuresLength, viaText.featuresLength);
    // Another seed, other noise (the stand-in decoder removes it, so the speech stays the same).
    EXPECT_EQ(manager->synthesizeTokenIds({5, 6, 7, 8}, prompt, {1, 2, 3}, 2.0f, 1).generatedFrames,
              manager->synthesizeTokenIds({5, 6, 7, 8}, prompt, {1, 2, 3}, 2.0f, 2).generatedFrames);
}

TEST_F(LuxTtsManagerTest, UnknownPhonemesAndBadPromptsAreReported) {
    LuxTtsManager manager(fs::path(dir.path()));
    manager.initialize();
    log.clear();
    luxtts_test::expectLuxError([&] { manager.synthesizePhonemes("\u4E2D\u6587", prompt, "abc", 1, 42); },
                                Case::tokenizerFailed, "LuxTTS tokenizer failure: text produced no tokens");
    EXPECT_TRUE(log.contains("[LuxTtsTokenizer] Skipped OOV phoneme tokens: \u4E2D \u6587"));

    const std::string notAudio = dir.file("notes.wav");
    luxtts_fixture::writeFile(notAudio, "these are not samples");
    for (const std::string& path : {notAudio, dir.file("missing.wav")}) {
        try {
            manager.synthesizeTokenIds({5, 6}, path, {1, 2}, 1, 42);
            ADD_FAILURE() << path;
        } catch (const LuxTtsError& e) {
            EXPECT_EQ(e.errorCase(), Case::invalidPromptAudio);
            const std::string what = e.what(), head = "LuxTTS prompt audio invalid: ";
            EXPECT_EQ(what.rfind(head, 0), 0u) << what;
            // Named once, by the reader that failed on it.
            EXPECT_NE(what.find(path), std::string::npos) << what;
            EXPECT_EQ(what.find(path), what.rfind(path)) << what;
        }
    }
    // A compressed recording at another rate is converted to 24 kHz mono first.
    const std::string wav48 = dir.file("stereo48k.wav"), mp3 = dir.file("prompt.mp3");
    std::vector<float> stereo;
    for (float s : luxtts_test::tone(2.0, 0.2)) stereo.insert(stereo.end(), {s, s, s, s});  // 48 kHz, 2 channels
    tavro::testsupport::writeWav(wav48, stereo, 2, 48000);
    ASSERT_TRUE(tavro::testsupport::encodeAudio(wav48, mp3, "-c:a libmp3lame -b:a 128k"));
    const auto fromMp3 = manager.synthesizeTokenIds({5, 6, 7, 8}, mp3, {1, 2, 3}, 1, 42);
    EXPECT_NEAR(static_cast<double>(fromMp3.promptFrames), 188.0, 2.0);
}

TEST_F(LuxTtsManagerTest, TheVariantComesFromTheEnvironmentUnlessGiven) {
    const struct {
        const char* value;
        const char* variant;
    } cases[] = {{" ANE\n", "ane"}, {"gpu", "gpu"}, {"cpu", "gpu"}, {"", "gpu"}};
    for (const auto& c : cases) {
        env.set("VOCALITH_LUXTTS_VARIANT", c.value);
        EXPECT_EQ(LuxTtsManager(fs::path(dir.path())).variant(), c.variant) << c.value;
    }
    env.set("VOCALITH_LUXTTS_VARIANT", "ane");
    EXPECT_EQ(LuxTtsManager(fs::path(dir.path()), "gpu").variant(), "gpu");
    LuxTtsManager manager(fs::path(dir.path()));
    manager.initialize();
    EXPECT_TRUE(log.contains("[LuxTtsModelStore] Loaded ane/FmDecoder.mlmodelc"));
    EXPECT_TRUE(log.contains("[LuxTtsManager] LuxTTS ready (variant: ane)"));
}

TEST_F(LuxTtsManagerTest, DefaultsToTheSynthesisCacheAndPassesLoadErrorsOn) {
    tavro::testsupport::TempDir home;
    env.set("HOME", home.path());
    luxtts_test::copyRepo(fs::path(home.path()) / ".cache/vocalith/Models");
    LuxTtsManager manager;
    manager.initialize();
    EXPECT_TRUE(log.contains("LuxTTS assets found in cache at " + home.path() + "/.cache/vocalith/Models/luxtts"));

    // Nothing in the folder and no network: the download error comes through, no manager is made.
    tavro::testsupport::TempDir empty;
    ModelHub::setOfflineMode(true);
    try {
        LuxTtsManager::downloadAndCreate(fs::path(empty.path()));
        ADD_FAILURE();
    } catch (const LuxTtsError& e) {
        EXPECT_EQ(e.errorCase(), Case::downloadFailed);
    }
    ModelHub::setOfflineMode(false);
    // A failed initialize leaves the manager usable for another attempt.
    LuxTtsManager broken(fs::path(dir.path()) / "elsewhere");
    luxtts_test::copyRepo(fs::path(dir.path()) / "elsewhere");
    fs::remove_all(fs::path(dir.path()) / "elsewhere/luxtts/gpu/FmDecoder.mlmodelc/model.onnx");
    EXPECT_THROW(broken.initialize(), LuxTtsError);
    EXPECT_FALSE(broken.isAvailable());
    luxtts_test::copyRepo(fs::path(dir.path()) / "fresh");
    fs::copy(fs::path(dir.path()) / "fresh/luxtts/gpu/FmDecoder.mlmodelc/model.onnx",
             fs::path(dir.path()) / "elsewhere/luxtts/gpu/FmDecoder.mlmodelc/model.onnx");
    broken.initialize();
    EXPECT_TRUE(broken.isAvailable());
}

}  // namespace
