// The seven stage stand-ins through the synthesizer, the model store and the manager: lengths and
// levels as the stand-ins script them, the frame rules, and the failures on the way.
#include <gtest/gtest.h>

#include <cstring>

#include "../../LogCapture.hpp"
#include "../TtsTestSupport.hpp"
#include "KokoroTestSupport.hpp"
#include "coreml/MLModel.hpp"
#include "foundation/TaskCancellation.hpp"
#include "models/HFClient.hpp"
#include "runtime/AudioWAV.hpp"
#include "testsupport/ProcessDriver.hpp"
#include "tts/kokoro/KokoroAneArrays.hpp"
#include "tts/kokoro/KokoroAneManager.hpp"
#include "tts/kokoro/KokoroAneModelStore.hpp"
#include "testsupport/DamagedModels.hpp"
#include "tts/kokoro/KokoroAneSynthesizer.hpp"

namespace vocalith {
namespace {

using namespace kokorotest;
using V = KokoroAneVariant;
namespace cm = platform::coreml;

constexpr float level = 0.5f * (0.2f + 0.1f) + 0.05f;  // of voiceStorage()

// No test here may reach a network: every fetch fails at once.
class KokoroSynthesisTest : public ::testing::Test {
protected:
    void SetUp() override { HFClient::setOfflineMode(true); }
    void TearDown() override { HFClient::setOfflineMode(false); }

    std::shared_ptr<KokoroAneModelStore> loadedStore(V variant = V::english) {
        makeRepository(root, variant);
        auto store = std::make_shared<KokoroAneModelStore>(root, KokoroAneComputeUnits::aneTailGpu(), variant);
        store->loadIfNeeded();
        return store;
    }
    static std::vector<float> styleS(float frames, const std::map<int, float>& perId = {}) {
        std::vector<float> s(128, frames);
        for (const auto& [id, d] : perId) s[static_cast<std::size_t>(id)] = d;
        return s;
    }
    static std::vector<float> timbre() {
        std::vector<float> t(128, 0.0f);
        t[0] = 0.2f;
        t[1] = 0.1f;
        t[2] = 0.05f;
        return t;
    }

    ttstest::ScratchHome home;
    tavro::testsupport::TempDir dir;
    fs::path root = fs::path(dir.path()) / "Models";
    test::LogCapture log;
};

TEST_F(KokoroSynthesisTest, SevenStagesSpeakTheScriptedFramesAtTheVoiceLevel) {
    auto store = loadedStore();
    // Ids 0, 1, 2, 0 last 2, 2.5 -> 3, 0.4 -> 1, and 2 frames: 8 frames of 10 samples.
    const auto r = KokoroAneSynthesizer::synthesize({0, 1, 2, 0}, styleS(2, {{1, 2.5f}, {2, 0.4f}}), timbre(), 1.0f,
                                                    *store);
    EXPECT_EQ(r.predictedDurations, (std::vector<std::int32_t>{2, 3, 1, 2}));
    EXPECT_EQ(r.acousticFrames, 8);
    EXPECT_EQ(r.encoderTokens, 4);
    EXPECT_EQ(r.inputIds, (std::vector<std::int32_t>{0, 1, 2, 0}));
    EXPECT_EQ(r.sampleRate, 24000);
    EXPECT_FALSE(r.normalizedText);
    EXPECT_EQ(r.phonemes, "");
    ASSERT_EQ(r.samples.size(), 80u);
    for (float s : r.samples) ASSERT_NEAR(s, level, 1e-3);
    const auto& t = r.timings;
    EXPECT_GT(t.albert, 0);
    EXPECT_GT(t.tail, 0);
    EXPECT_DOUBLE_EQ(t.totalMs(), t.albert + t.postAlbert + t.alignment + t.prosody + t.noise + t.vocoder + t.tail);

    // The rate factor goes to the duration stage: twice as fast, half the frames.
    const auto fast = KokoroAneSynthesizer::synthesize({0, 1, 0}, styleS(4), timbre(), 2.0f, *store);
    EXPECT_EQ(fast.predictedDurations, (std::vector<std::int32_t>{2, 2, 2}));
    EXPECT_EQ(fast.samples.size(), 60u);
}

// Every damaged copy of the durations, the aligned features, the pitch and the audio: the engine's
// own error, or (a valid export) the undamaged samples.
TEST_F(KokoroSynthesisTest, DamagedModelsGiveTheEnginesErrorOrTheRightSamples) {
    const auto speak = [&](KokoroAneModelStore& store) {
        return KokoroAneSynthesizer::synthesize({0, 1, 2, 0}, styleS(2, {{1, 2.5f}}), timbre(), 1.0f, store).samples;
    };
    auto store = loadedStore();
    const auto reference = speak(*store);
    ASSERT_FALSE(reference.empty());
    const fs::path repo = root / std::string(folderName(vocalith::repo(V::english)));
    const auto damaged = tavro::testsupport::damagedModels("tts_kokoro");
    ASSERT_GE(damaged.size(), 35u);
    for (const auto& d : damaged) {
        SCOPED_TRACE(d.name);
        for (auto s : allCases<KokoroAneStage>) {
            fs::remove_all(repo / std::string(bundleName(s)));
            fs::create_directory_symlink(d.path / std::string(bundleName(s)), repo / std::string(bundleName(s)));
        }
        bool loaded = false;
        try {
            KokoroAneModelStore damagedStore(root, KokoroAneComputeUnits::aneTailGpu(), V::english);
            damagedStore.loadIfNeeded();
            loaded = true;
            const auto samples = speak(damagedStore);
            ASSERT_EQ(samples.size(), reference.size());
            const float tolerance = d.validExport ? 1e-2f : 0.0f;
            for (std::size_t i = 0; i < samples.size(); ++i) ASSERT_NEAR(samples[i], reference[i], tolerance) << i;
        } catch (const KokoroAneError& e) {
            EXPECT_FALSE(d.validExport) << e.what();
            if (d.variant == "missing") {
                EXPECT_FALSE(loaded) << e.what();  // refused at load
            }
        }
    }
}

TEST_F(KokoroSynthesisTest, FrameCapAndNonFiniteDurations) {
    auto store = loadedStore();
    const auto atCap = KokoroAneSynthesizer::synthesize({0, 1, 0}, styleS(1, {{1, 1998}}), timbre(), 1.0f, *store);
    EXPECT_EQ(atCap.acousticFrames, 2000);
    EXPECT_EQ(atCap.samples.size(), 20000u);
    expectError([&] { KokoroAneSynthesizer::synthesize({0, 1, 0}, styleS(1, {{1, 1999}}), timbre(), 1.0f, *store); },
                KokoroAneError::acousticFramesExceedCap(2001, 2000));
    expectError([&] { KokoroAneSynthesizer::synthesize({0, 1, 2, 0}, styleS(1, {{2, NAN}}), timbre(), 1.0f, *store); },
                KokoroAneError::nonFiniteModelOutput("postAlbert", "duration"));
    // Only the call within the cap got past the duration stage.
    EXPECT_EQ(store->model(KokoroAneStage::alignment)->predictionCount(), 1u);
}

TEST(KokoroSynthesizer, DurationsRoundHalfAwayAndClamp) {
    EXPECT_EQ(KokoroAneSynthesizer::predictedDurations({0.4f, 2.5f, 2500.0f, -3.0f, 1.5f, 0.5f}),
              (std::vector<std::int32_t>{1, 3, 2000, 1, 2, 1}));
    EXPECT_TRUE(KokoroAneSynthesizer::predictedDurations({}).empty());
    expectError([] { KokoroAneSynthesizer::predictedDurations({1.0f, INFINITY}); },
                KokoroAneError::nonFiniteModelOutput("postAlbert", "duration"));
}

TEST_F(KokoroSynthesisTest, ShortStylesFailBeforeAnyStageRuns) {
    auto store = loadedStore();
    expectError([&] { KokoroAneSynthesizer::synthesize({0, 0}, std::vector<float>(127), timbre(), 1, *store); },
                KokoroAneError::invalidVoicePack("style_s must be length 128, got 127"));
    expectError([&] { KokoroAneSynthesizer::synthesize({0, 0}, styleS(1), std::vector<float>(3), 1, *store); },
                KokoroAneError::invalidVoicePack("style_timbre must be length 128, got 3"));
    EXPECT_EQ(store->model(KokoroAneStage::albert)->predictionCount(), 0u);
}

TEST_F(KokoroSynthesisTest, MissingOutputIsReportedWithItsStage) {
    const fs::path repo = makeRepository(root, V::english);
    fs::remove_all(repo / "KokoroTail_v2.mlmodelc");
    fs::copy(standIns() / "variants" / "renamed" / "KokoroTail_v2.mlmodelc", repo / "KokoroTail_v2.mlmodelc",
             fs::copy_options::recursive);
    // Refused when the set loads, naming the stage and the output, and nothing of the set is kept.
    KokoroAneModelStore store(root, KokoroAneComputeUnits::cpuOnly(), V::english);
    expectError([&] { store.loadIfNeeded(); },
                KokoroAneError::unexpectedOutputShape("tail", "the outputs the synthesis reads",
                                                      "tail: output \"audio\" is missing"));
    EXPECT_FALSE(store.isLoaded());
}

// A stage that takes styles of another width than half a voice-pack row is refused when the set
// loads, and nothing of the set is kept.
TEST_F(KokoroSynthesisTest, StageWithAnotherStyleWidthIsRefusedAtLoad) {
    const fs::path repo = makeRepository(root, V::english);
    fs::remove_all(repo / "KokoroPostAlbert.mlmodelc");
    fs::copy(standIns() / "variants" / "narrow_style" / "KokoroPostAlbert.mlmodelc", repo / "KokoroPostAlbert.mlmodelc",
             fs::copy_options::recursive);
    KokoroAneModelStore store(root, KokoroAneComputeUnits::cpuOnly(), V::english);
    expectError([&] { store.loadIfNeeded(); },
                KokoroAneError::unexpectedOutputShape(
                    "postAlbert", "input 'style_s' of [1, 128] (half a voice-pack row)", "[1, 64]"));
    EXPECT_FALSE(store.isLoaded());
}

TEST_F(KokoroSynthesisTest, StageFailuresAndCancellation) {
    const fs::path repo = makeRepository(root, V::english);
    fs::remove_all(repo / "KokoroAlbert.mlmodelc");
    fs::copy(standIns() / "variants" / "strict" / "KokoroAlbert.mlmodelc", repo / "KokoroAlbert.mlmodelc",
             fs::copy_options::recursive);
    KokoroAneModelStore store(root, KokoroAneComputeUnits::cpuOnly(), V::english);
    store.loadIfNeeded();
    std::string message;
    EXPECT_EQ(caseOf([&] { KokoroAneSynthesizer::synthesize({0, 1, 0}, styleS(1), timbre(), 1, store); }, &message),
              KokoroAneError::Case::predictionFailed);
    EXPECT_EQ(message.rfind("KokoroAne stage 'albert' failed: ", 0), 0u) << message;
    // Eight tokens fit the strict mask and run through.
    EXPECT_EQ(KokoroAneSynthesizer::synthesize(std::vector<std::int32_t>(8, 1), styleS(1), timbre(), 1, store)
                  .samples.size(),
              80u);

    std::stop_source stop;
    stop.request_stop();
    const platform::foundation::TaskCancellation::Scope scope(stop.get_token());
    const auto runs = store.model(KokoroAneStage::albert)->predictionCount();
    EXPECT_THROW(KokoroAneSynthesizer::synthesize(std::vector<std::int32_t>(8, 1), styleS(1), timbre(), 1, store),
                 platform::foundation::CancellationError);
    EXPECT_EQ(store.model(KokoroAneStage::albert)->predictionCount(), runs);
}

TEST(KokoroArrays, DenseAlignedArraysAndContiguity) {
    using DT = cm::MLMultiArrayDataType;
    const auto a = KokoroAneArrays::makeArray({2, 3}, DT::float16);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a->dataPointer()) % 64, 0u);
    EXPECT_EQ(a->strides(), (cm::Shape{3, 1}));
    // The slack after the data is there and zeroed.
    const auto* bytes = static_cast<const unsigned char*>(a->dataPointer());
    for (std::size_t i = 0; i < 12 + KokoroAneArrays::slackBytes; ++i) ASSERT_EQ(bytes[i], 0) << i;

    const auto f = KokoroAneArrays::float16Array({2, 3}, std::vector<float>{1, 2, 3, 4.5f, -5, 0.25f});
    EXPECT_EQ(KokoroAneArrays::readFloats(*f), (std::vector<float>{1, 2, 3, 4.5f, -5, 0.25f}));
    EXPECT_EQ(KokoroAneArrays::readFloats(*KokoroAneArrays::float32Array({2, 3}, *f)),
              (std::vector<float>{1, 2, 3, 4.5f, -5, 0.25f}));

    std::vector<float> storage(16, 0.0f);
    cm::MLMultiArray rowView(storage.data(), {1, 5}, DT::float32, {999, 1});
    EXPECT_TRUE(KokoroAneArrays::isContiguous(rowView));
    for (int i = 0; i < 10; ++i) storage[static_cast<std::size_t>(i)] = static_cast<float>(i);
    cm::MLMultiArray padded(storage.data(), {2, 5}, DT::float32, {8, 1});
    EXPECT_FALSE(KokoroAneArrays::isContiguous(padded));
    const std::vector<float> logical{0, 1, 2, 3, 4, 8, 9, 0, 0, 0};
    EXPECT_EQ(KokoroAneArrays::readFloats(padded), logical);
    // A padded source is copied element by element into a dense array.
    EXPECT_EQ(KokoroAneArrays::readFloats(*KokoroAneArrays::float16Array({2, 5}, padded)), logical);
    EXPECT_EQ(KokoroAneArrays::readFloats(*KokoroAneArrays::int32Array({1, 3}, {4, -7, 9})),
              (std::vector<float>{4, -7, 9}));
    // A source with fewer elements than the shape asked for is refused, not read past its end.
    expectError([&] { KokoroAneArrays::float32Array({2, 8}, padded); },
                KokoroAneError::unexpectedOutputShape("arrays", "16 elements", "10"));
}

TEST_F(KokoroSynthesisTest, StoreLoadsOnceWithEachStagesUnitsAndCachesVoices) {
    KokoroAneModelStore store(root, KokoroAneComputeUnits::aneTailGpu(), V::english);
    expectError([&] { store.model(KokoroAneStage::tail); }, KokoroAneError::modelNotLoaded("KokoroTail_v2.mlmodelc"));
    expectError([&] { store.vocabulary(); }, KokoroAneError::modelNotLoaded("vocab.json"));
    expectError([&] { store.voicePack("af_heart"); },
                KokoroAneError::modelNotLoaded("voice pack (repo not initialized)"));
    EXPECT_FALSE(store.isLoaded());

    const fs::path repo = makeRepository(root, V::english);
    store.loadIfNeeded();
    EXPECT_TRUE(store.isLoaded());
    EXPECT_EQ(store.repoDirectory(), repo);
    EXPECT_EQ(store.model(KokoroAneStage::tail)->configuration().computeUnits, cm::MLComputeUnits::cpuAndGPU);
    EXPECT_EQ(store.model(KokoroAneStage::albert)->configuration().computeUnits, cm::MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_TRUE(store.model(KokoroAneStage::noise)->configuration().allowLowPrecisionAccumulationOnGPU);
    EXPECT_EQ(store.vocabulary()->map.size(), 42u);
    EXPECT_TRUE(log.contains("[KokoroAneModelStore] Loading 7 KokoroAne CoreML models from " + repo.string() + "..."));
    EXPECT_TRUE(log.contains("[KokoroAneModelStore]   loaded KokoroVocoder.mlmodelc in "));
    EXPECT_TRUE(log.contains("[KokoroAneModelStore] All 7 KokoroAne models loaded in "));
    EXPECT_TRUE(log.contains("[KokoroAneModelStore] Loaded vocab (42 entries)"));
    EXPECT_TRUE(log.contains("[KokoroAneModelStore] Loaded voice pack 'af_heart'"));
    EXPECT_EQ(log.count("found in cache at " + repo.string()), 1);

    store.loadIfNeeded();  // loaded: the downloader is not asked again
    EXPECT_EQ(log.count("found in cache at"), 1);
    const auto pack = store.voicePack("af_heart");
    fs::remove(repo / "af_heart.bin");
    EXPECT_EQ(store.voicePack("af_heart"), pack);  // cached

    writeVoice(repo / "am_adam.bin", voiceStorage(3));
    EXPECT_EQ(store.voicePack("am_adam")->storage()[128], 3.0f);
    // Offline, an unknown voice can be fetched neither as raw nor as JSON.
    std::string message;
    EXPECT_EQ(caseOf([&] { store.voicePack("zz_nobody"); }, &message), KokoroAneError::Case::voiceNotFound);

    store.cleanup();
    EXPECT_FALSE(store.isLoaded());
    expectError([&] { store.voicePack("af_heart"); },
                KokoroAneError::modelNotLoaded("voice pack (repo not initialized)"));
}

TEST_F(KokoroSynthesisTest, FailedLoadsCommitNothingButAFailedDefaultVoiceStays) {
    // A stage bundle without its graph: not loadable (and not flexible, so the repair tries the
    // hub first, which is offline here).
    const fs::path repo = makeRepository(root, V::english);
    fs::remove(repo / "KokoroProsody.mlmodelc" / "model.onnx");
    KokoroAneModelStore broken(root, KokoroAneComputeUnits::cpuOnly(), V::english);
    EXPECT_ANY_THROW(broken.loadIfNeeded());
    EXPECT_FALSE(broken.isLoaded());
    EXPECT_ANY_THROW(broken.model(KokoroAneStage::albert));

    // Spanish shares the folder; its default voice ef_dora is not there and cannot be fetched.
    fs::remove_all(repo);
    makeRepository(root, V::english);
    KokoroAneModelStore spanish(root, KokoroAneComputeUnits::cpuOnly(), V::spanish);
    EXPECT_EQ(caseOf([&] { spanish.loadIfNeeded(); }), KokoroAneError::Case::voiceNotFound);
    EXPECT_TRUE(spanish.isLoaded());
    EXPECT_NO_THROW(spanish.loadIfNeeded());
}

std::int16_t sampleAt(const std::vector<std::uint8_t>& wav, std::size_t i) {
    std::int16_t v;
    std::memcpy(&v, wav.data() + 44 + 2 * i, 2);
    return v;
}

TEST_F(KokoroSynthesisTest, ManagerSpeaksPhonemesToWavWithoutInitialize) {
    makeRepository(root, V::english);
    KokoroAneManager manager(V::english, std::nullopt, root, KokoroAneComputeUnits::cpuOnly());
    EXPECT_FALSE(manager.isAvailable());
    EXPECT_EQ(manager.defaultVoice(), "af_heart");
    const auto r = manager.synthesizeFromPhonemesDetailed("ab c");
    EXPECT_TRUE(manager.isAvailable());
    EXPECT_EQ(r.inputIds, (std::vector<std::int32_t>{0, 1, 2, 33, 3, 0}));
    EXPECT_EQ(r.samples.size(), 120u);
    EXPECT_EQ(r.phonemes, "ab c");
    EXPECT_FALSE(r.normalizedText);

    const auto wav = manager.synthesizeFromPhonemes("ab c");
    ASSERT_EQ(wav.size(), 44u + 2 * 120);
    EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
    std::uint16_t channels, bits;
    std::uint32_t rate;
    std::memcpy(&channels, wav.data() + 22, 2);
    std::memcpy(&rate, wav.data() + 24, 4);
    std::memcpy(&bits, wav.data() + 34, 2);
    EXPECT_EQ(channels, 1);
    EXPECT_EQ(rate, 24000u);
    EXPECT_EQ(bits, 16);
    EXPECT_NEAR(sampleAt(wav, 0), level * 32767, 40);  // not peak-normalised
    EXPECT_EQ(wav, AudioWAV::data(r.samples, 24000, false));

    // A louder voice is clamped to full scale; the row is chosen by the phoneme count (4 here).
    auto loud = voiceStorage(1.0f, {1.0f, 1.0f, 0.5f});
    writeVoice(fs::path(root) / "kokoro-82m-coreml/ANE/am_loud.bin", loud);
    const auto loudWav = manager.synthesizeFromPhonemes("ab c", std::string("am_loud"));
    EXPECT_EQ(loudWav.size(), 44u + 2 * 60);
    EXPECT_EQ(sampleAt(loudWav, 0), 32767);
}

TEST_F(KokoroSynthesisTest, ManagerChecksTheVoiceBeforeTheLength) {
    makeRepository(root, V::english);
    KokoroAneManager manager(V::english, std::nullopt, root, KokoroAneComputeUnits::cpuOnly());
    const std::string tooLong(511, 'a');
    expectError([&] { manager.synthesizeFromPhonemes(tooLong); }, KokoroAneError::phonemeSequenceTooLong(511));
    EXPECT_EQ(caseOf([&] { manager.synthesizeFromPhonemes(tooLong, std::string("zz_nobody")); }),
              KokoroAneError::Case::voiceNotFound);
    EXPECT_EQ(KokoroAneManager(V::spanish).defaultVoice(), "ef_dora");
    EXPECT_EQ(KokoroAneManager(V::mandarin).defaultVoice(), "zf_001");
    EXPECT_EQ(KokoroAneManager(V::french, std::string("mine")).defaultVoice(), "mine");
    EXPECT_TRUE(KokoroAneManager::hasKnownBnnsCrash(26, 4));
    EXPECT_TRUE(KokoroAneManager::hasKnownBnnsCrash(26, 5));
    EXPECT_FALSE(KokoroAneManager::hasKnownBnnsCrash(26, 6));
    EXPECT_FALSE(KokoroAneManager::hasKnownBnnsCrash(27, 4));
}

TEST_F(KokoroSynthesisTest, EnglishTextUsesTheCustomLexiconOfTheNextCall) {
    makeRepository(root, V::english);
    KokoroAneManager manager(V::english, std::nullopt, root, KokoroAneComputeUnits::cpuOnly());
    manager.setEnglishCustomLexicon({{"tavro", "tˈævɹo"}});
    const auto r = manager.synthesizeDetailed("Tavro");
    EXPECT_EQ(r.phonemes, "tˈævɹo");
    ASSERT_TRUE(r.normalizedText);
    EXPECT_EQ(*r.normalizedText, "Tavro");
    // æ is not in the vocabulary: dropped from the ids, but counted for the style row.
    EXPECT_EQ(r.inputIds, (std::vector<std::int32_t>{0, 20, 28, 22, 32, 15, 0}));
    // Offline, the lexicon file cannot be fetched: the phonemizer runs without it.
    EXPECT_TRUE(log.contains("English lexicon cache unavailable ("));
    manager.setEnglishCustomLexicon({{"tavro", "tˈa"}});
    EXPECT_EQ(manager.phonemes("Tavro"), "tˈa");
    const auto wav = manager.synthesize("Tavro");
    EXPECT_EQ(wav.size(), 44u + 2 * 10 * 2 * 5);  // three symbols and the boundary ids, 2 frames each
}

TEST_F(KokoroSynthesisTest, EnglishInitializeLoadsTheWordModelAndTheLexicon) {
    makeRepository(root, V::english);
    for (const char* name : {"G2PEncoder.mlmodelc", "G2PDecoder.mlmodelc", "g2p_vocab.json"})
        home.install(ttstest::g2pModels() / "english" / name);
    writeText(home.kokoroFolder() / "us_lexicon_cache.json",
              R"({"lower": {"cab": ["k", "ˈ", "a", "b"]}, "caseSensitive": {"A": ["ˈ", "a"]}})");
    KokoroAneManager manager(V::english, std::nullopt, root, KokoroAneComputeUnits::cpuOnly());
    manager.initialize(std::set<std::string>{"af_heart"});
    EXPECT_TRUE(manager.isAvailable());
    EXPECT_EQ(log.count("English lexicon"), 0) << log.all();
    const auto r = manager.synthesizeDetailed("Cab.");
    EXPECT_EQ(r.phonemes, "kˈab.");
    EXPECT_EQ(r.inputIds, (std::vector<std::int32_t>{0, 11, 28, 1, 2, 34, 0}));
    manager.cleanup();
    EXPECT_FALSE(manager.isAvailable());
    EXPECT_EQ(manager.phonemes("cab"), "kˈab");  // loads again on use
}

}  // namespace
}  // namespace vocalith
