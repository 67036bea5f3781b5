// The manager, its store and the synthesis paths on a pack of scripted stand-ins: the flow
// model ends speech once its position reaches 97 and the built-in voice fills 80 positions,
// so a short text speaks a dozen frames; temperature 0 makes the noise zero and runs repeatable.
#include <gtest/gtest.h>

#include <atomic>
#include <stop_token>
#include <thread>

#include "../../LogCapture.hpp"
#include "PocketTtsPackSupport.hpp"
#include "foundation/TaskCancellation.hpp"
#include "runtime/AudioPostProcessor.hpp"
#include "runtime/AudioWAV.hpp"
#include "testsupport/ProcessDriver.hpp"
#include "testsupport/DamagedModels.hpp"
#include "tts/pockettts/PocketTtsLayerKeys.hpp"
#include "tts/pockettts/PocketTtsMimiKeys.hpp"
#include "tts/pockettts/PocketTtsManager.hpp"
#include "tts/pockettts/PocketTtsModelStore.hpp"
#include "tts/pockettts/PocketTtsSession.hpp"
#include "tts/pockettts/PocketTtsSynthesis.hpp"

using namespace vocalith;
using namespace vocalith::pockettest;
using platform::foundation::CancellationError;
using platform::foundation::TaskCancellation;
using AudioFrame = PocketTtsSynthesizer::AudioFrame;

namespace {

void expectModelNotFound(const std::function<void()>& run, const std::string& message) {
    try {
        run();
        ADD_FAILURE() << "no error; expected " << message;
    } catch (const PocketTTSError& e) {
        EXPECT_EQ(e.errorCase(), PocketTTSError::Case::modelNotFound);
        EXPECT_EQ(e.payload(), message);
    }
}

std::vector<AudioFrame> drain(PocketTtsFrameStream& stream) {
    std::vector<AudioFrame> frames;
    while (auto frame = stream.next()) frames.push_back(std::move(*frame));
    return frames;
}

std::vector<float> joined(const std::vector<AudioFrame>& frames) {
    std::vector<float> out;
    for (const auto& f : frames) out.insert(out.end(), f.samples.begin(), f.samples.end());
    return out;
}

class PocketTtsManagerTest : public ::testing::Test {
protected:
    fs::path base() const { return dir.path(); }
    std::unique_ptr<PocketTtsManager> manager(PocketTtsModelPlacement placement = PocketTtsModelPlacement::gpu) {
        return std::make_unique<PocketTtsManager>("alba", PocketTtsLanguage::english, base(), PocketTtsPrecision::fp16,
                                                  placement, PocketTtsComputeUnits::defaultUnits(),
                                                  stateModel.loader());
    }

    tavro::testsupport::TempDir dir;
    StateDouble stateModel;
    test::LogCapture log;
};

TEST_F(PocketTtsManagerTest, RefusesSynthesisUntilInitializedAndAfterCleanup) {
    writeGpuPack(base());
    auto m = manager();
    const auto refusals = [&] {
        expectModelNotFound([&] { m->synthesize("Hi."); }, "PocketTTS model not initialized");
        expectModelNotFound([&] { m->synthesizeDetailed("Hi."); }, "PocketTTS model not initialized");
        expectModelNotFound([&] { m->synthesizeStreaming("Hi."); }, "PocketTTS model not initialized");
        expectModelNotFound([&] { m->makeSession(); }, "PocketTTS model not initialized");
        EXPECT_FALSE(m->isAvailable());
    };
    refusals();
    EXPECT_THROW(m->modelStore()->repoDir(), PocketTTSError);  // the store was not touched
    m->initialize();
    EXPECT_TRUE(m->isAvailable());
    m->cleanup();
    refusals();
    expectProcessingFailed([] { PocketTtsSynthesizer::synthesize("Hi.", "alba", 0, 1, false, 512, PocketTtsLanguage::english); },
                           "PocketTtsSynthesizer requires a model store context.");
}

TEST_F(PocketTtsManagerTest, InitializeAfterAFailedLoadLoadsForRealOrFailsAgain) {
    const auto root = writeGpuPack(base());
    fs::rename(root / "constants_bin" / "bos_emb.bin", base() / "bos_emb.bin");
    auto m = manager();
    EXPECT_ANY_THROW(m->initialize());  // models loaded, constants missing
    EXPECT_ANY_THROW(m->initialize());  // still broken: no success with an unusable manager
    EXPECT_FALSE(m->isAvailable());

    fs::rename(base() / "bos_emb.bin", root / "constants_bin" / "bos_emb.bin");
    m->initialize();
    EXPECT_TRUE(m->isAvailable());
    EXPECT_NO_THROW(m->modelStore()->constants());
    EXPECT_FALSE(m->synthesize("Hi.", std::nullopt, 0.0f).empty());
}

// Every damaged copy of the conditioning cache and position, the transformer's hidden state and
// stop score, the flow decoder's latent and the decoder's audio and state: the engine's own error,
// or (a valid export, or damage the stand-ins do not hear) the undamaged audio. The gpu export's
// outputs are found by their shapes, so a renamed one is still read and gives that audio exactly.
TEST_F(PocketTtsManagerTest, DamagedModelsGiveTheEnginesErrorOrTheRightAudio) {
    const auto root = writeGpuPack(base());
    const auto speak = [&] {
        auto m = manager();
        m->initialize();
        return m->synthesize("Hi.", std::nullopt, 0.0f);
    };
    const auto reference = speak();
    ASSERT_FALSE(reference.empty());
    const auto damaged = tavro::testsupport::damagedModels("tts_pockettts");
    ASSERT_GE(damaged.size(), 55u);
    for (const auto& d : damaged) {
        SCOPED_TRACE(d.name);
        for (const char* bundle : {"cond_prefill.mlmodelc", "flowlm_step.mlmodelc", "flow_decoder_fused.mlmodelc",
                                   "mimi_decoder.mlmodelc"}) {
            fs::remove_all(root / bundle);
            fs::create_directory_symlink(d.path / bundle, root / bundle);
        }
        const bool renamed = tavro::testsupport::isRenamedOutput(d);
        try {
            const auto audio = speak();
            if (renamed) {
                EXPECT_EQ(audio, reference);
            }
            ASSERT_EQ(audio.size(), reference.size());
            ASSERT_TRUE(std::equal(audio.begin(), audio.begin() + 44, reference.begin()));  // the WAV header
            // 16-bit samples after it: half precision may move one by a few steps.
            const auto sample = [](const std::vector<std::uint8_t>& wav, std::size_t i) {
                return static_cast<int>(static_cast<std::int16_t>(wav[44 + 2 * i] | (wav[45 + 2 * i] << 8)));
            };
            for (std::size_t i = 0; i < (audio.size() - 44) / 2; ++i)
                ASSERT_NEAR(sample(audio, i), sample(reference, i), d.validExport ? 64 : 0) << i;
        } catch (const PocketTTSError& e) {
            EXPECT_FALSE(d.validExport || renamed) << e.what();
        } catch (const PocketTtsLayerKeys::DiscoveryError& e) {  // outputs the load cannot tell apart
            EXPECT_FALSE(d.validExport || renamed) << e.what();
        } catch (const PocketTtsMimiKeys::DiscoveryError& e) {
            EXPECT_FALSE(d.validExport || renamed) << e.what();
        }
    }
}

TEST_F(PocketTtsManagerTest, StoreLoadsTheIoSetOnce) {
    writeGpuPack(base());
    auto m = manager();
    const auto& store = *m->modelStore();
    expectModelNotFound([&] { store.condStep(); }, "PocketTTS cond_step model not loaded");
    expectModelNotFound([&] { store.constants(); }, "PocketTTS constants not loaded");
    EXPECT_FALSE(store.isMimiEncoderAvailable());
    expectModelNotFound([&] { m->modelStore()->voiceData("alba"); }, "PocketTTS repository not loaded");
    m->initialize();
    const auto voice = m->modelStore()->voiceData("alba");
    fs::remove(packRootIn(base()) / "constants_bin" / "alba.safetensors");
    EXPECT_EQ(m->modelStore()->voiceData("alba").cacheSnapshot->layers.size(), voice.cacheSnapshot->layers.size());
    EXPECT_EQ(store.condStep(), store.condPrefill());
    EXPECT_TRUE(store.hasCondPrefill());
    expectModelNotFound([&] { store.stateModels(); }, "PocketTTS state models not loaded");
    EXPECT_EQ(store.repoDir(), packRootIn(base()));
    log.clear();
    m->initialize();
    EXPECT_FALSE(log.contains("Loading PocketTTS CoreML models"));
}

// The Neural Engine bundles are read by fixed output names: bundles of the gpu export (caches
// named after their graph nodes) under the Neural Engine names are refused when the models load.
TEST_F(PocketTtsManagerTest, NeuralEngineBundlesWithoutTheFixedOutputsAreRefusedAtLoad) {
    const auto root = writeGpuPack(base());
    fs::rename(root / "cond_prefill.mlmodelc", root / "cond_prefill_ane.mlmodelc");
    fs::rename(root / "flowlm_step.mlmodelc", root / "flowlm_step_ane.mlmodelc");
    auto m = manager(PocketTtsModelPlacement::ane);
    try {
        m->initialize();
        FAIL() << "loaded";
    } catch (const PocketTTSError& e) {
        EXPECT_EQ(e.errorCase(), PocketTTSError::Case::corruptedModel);
        EXPECT_STREQ(e.what(), "Model PocketTTS cond_prefill_ane.mlmodelc (output \"new_k_cache0\" is missing) is "
                                "corrupted");
    }
    EXPECT_FALSE(m->isAvailable());
}

TEST_F(PocketTtsManagerTest, OneShotGathersTheStreamAndWritesWav) {
    writeGpuPack(base());
    auto m = manager();
    m->initialize();
    const auto result = m->synthesizeDetailed("Hello there.", std::nullopt, 0.0f);
    auto stream = m->synthesizeStreaming("Hello there.", std::nullopt, 0.0f);
    const auto frames = drain(stream);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(result.frameCount, static_cast<int>(frames.size()));
    EXPECT_EQ(result.samples, joined(frames));
    EXPECT_EQ(result.samples.size(), frames.size() * 1920);
    EXPECT_FALSE(result.eosStep);
    ASSERT_GT(result.audio.size(), 44u);
    EXPECT_EQ(std::string(result.audio.begin(), result.audio.begin() + 4), "RIFF");
    EXPECT_EQ(result.audio.size(), 44 + result.samples.size() * 2);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].frameIndex, static_cast<int>(i));
        EXPECT_EQ(frames[i].chunkIndex, 0);
        EXPECT_FALSE(frames[i].utteranceIndex);
    }
    EXPECT_TRUE(log.contains("Stream chunk 1 EOS at step"));

    auto processed = result.samples;
    AudioPostProcessor::applyTtsPostProcessing(processed, 24000, -3.0f, false);
    EXPECT_EQ(m->synthesizeDetailed("Hello there.", std::nullopt, 0.0f, true).samples, processed);
}

TEST_F(PocketTtsManagerTest, CancelledSynthesisReportsCancellation) {
    writeGpuPack(base());
    auto m = manager();
    m->initialize();
    std::stop_source stop;
    stop.request_stop();
    TaskCancellation::Scope scope(stop.get_token());
    EXPECT_THROW(m->synthesize("Hello there.", std::nullopt, 0.0f), CancellationError);
}

TEST_F(PocketTtsManagerTest, StreamConsumerCancelStopsGenerationWithoutError) {
    writeGpuPack(base());
    auto m = manager();
    m->initialize();
    auto stream = m->synthesizeStreaming("Hello there.", std::nullopt, 0.0f);
    ASSERT_TRUE(stream.next());
    stream.cancel();
    EXPECT_FALSE(stream.next());  // ends, no error
}

TEST_F(PocketTtsManagerTest, SynthesizeToFileReplacesTheTargetOnlyOnSuccess) {
    writeGpuPack(base());
    auto m = manager();
    m->initialize();
    const fs::path folder = fs::path(dir.path()) / "out";
    const fs::path out = folder / "speech.wav";
    writeBytes(out, {'o', 'l', 'd'});
    EXPECT_ANY_THROW(m->synthesizeToFile("Hi.", out, "nobody", 0.0f));  // unknown voice
    EXPECT_EQ(fs::file_size(out), 3u);                                  // the old file is kept
    m->synthesizeToFile("Hi.", out, std::nullopt, 0.0f);
    EXPECT_GT(fs::file_size(out), 44u);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);  // no temporaries
    EXPECT_TRUE(log.contains("Saved synthesized audio to: speech.wav"));
    EXPECT_FALSE(log.contains(folder.string()));
}

TEST_F(PocketTtsManagerTest, SessionSpeaksEachTextInTurn) {
    writeGpuPack(base());
    auto m = manager();
    m->initialize();
    auto session = m->makeSession(std::nullopt, 0.0f, 7);
    session->enqueue("   ");
    session->enqueue("Hello there.");
    session->enqueue("Hello there.");
    session->finish();
    session->enqueue("dropped after finish");
    const auto frames = drain(session->frames());
    ASSERT_FALSE(frames.empty());
    std::vector<AudioFrame> first, second;
    for (const auto& f : frames) {
        ASSERT_TRUE(f.utteranceIndex);
        EXPECT_LE(*f.utteranceIndex, 1);  // the blank text counts for nothing, the late one is dropped
        (*f.utteranceIndex == 0 ? first : second).push_back(f);
    }
    ASSERT_EQ(first.size(), second.size());
    EXPECT_EQ(first.front().frameIndex, 0);
    EXPECT_EQ(second.front().frameIndex, 0);
    // The Mimi state runs on, so the same text is not spoken the same way twice.
    EXPECT_NE(joined(first), joined(second));
    EXPECT_TRUE(log.contains("Session voice prefill at position 80"));
}

TEST_F(PocketTtsManagerTest, SessionCancelStopsQuietly) {
    writeGpuPack(base());
    auto m = manager();
    m->initialize();
    auto session = m->makeSession(std::nullopt, 0.0f, 7);
    session->enqueue("Hello there.");
    ASSERT_TRUE(session->frames().next());
    session->cancel();
    session->enqueue("more");  // dropped silently
    EXPECT_NO_THROW(drain(session->frames()));  // ends normally: no completion check after a cancel
    EXPECT_FALSE(log.contains("Session enqueued 'more'"));
}

TEST_F(PocketTtsManagerTest, StatePlacementSpeaksThroughASession) {
    writeStatePack(base());
    auto m = manager(PocketTtsModelPlacement::aneState);
    m->initialize();
    const auto& store = *m->modelStore();
    EXPECT_NO_THROW(store.stateModels());
    expectModelNotFound([&] { store.condStep(); }, "PocketTTS cond_step model not loaded");

    auto stream = m->synthesizeStreaming("Hello there.", std::nullopt, 0.0f);
    const auto frames = drain(stream);
    ASSERT_FALSE(frames.empty());
    for (const auto& f : frames) EXPECT_EQ(f.utteranceIndex, 0);
    EXPECT_TRUE(log.contains("Session state voice snapshot ready at position 80"));
    EXPECT_TRUE(log.contains("(state) EOS at step"));
    EXPECT_GT(*stateModel.calls, static_cast<int>(frames.size()));

    // A cloned voice is prefilled once: BOS-before-voice and its 3 frames.
    PocketTtsVoiceData cloned;
    cloned.audioPrompt.assign(3 * 1024, 0.5f);
    cloned.promptLength = 3;
    const auto result = m->synthesizeDetailed("Hi.", "alba", 0.0f);
    EXPECT_GT(result.frameCount, 0);
    auto session = m->makeSession(cloned, 0.0f, 1);
    session->enqueue("Hello there.");
    session->finish();
    EXPECT_FALSE(drain(session->frames()).empty());
    EXPECT_TRUE(log.contains("Session state voice snapshot ready at position 4"));
}

TEST_F(PocketTtsManagerTest, StatePlacementIsRefusedWithoutStatefulModels) {
    writeStatePack(base());
    setStatefulModelsSupportedForTesting(false);
    auto m = manager(PocketTtsModelPlacement::aneState);
    expectProcessingFailed([&] { m->initialize(); },
                           "PocketTTS `.aneState` placement requires macOS 15+/iOS 18+ (MLState and multifunction "
                           "CoreML models).");
    setStatefulModelsSupportedForTesting(true);
    EXPECT_EQ(m->modelStore()->repoDir(), packRootIn(base()));  // the pack was ensured first
}

TEST_F(PocketTtsManagerTest, ClonesVoicesWithoutInitializing) {
    writeGpuPack(base());
    copyBundle(encoderBundle(), base() / "Models" / "pocket-tts", "mimi_encoderv2.mlmodelc");
    auto m = manager();
    const fs::path wav = dir.file("ref.wav");
    std::vector<float> samples(36000, 0.25f);
    writeBytes(wav, AudioWAV::data(samples, 24000, false));
    const fs::path saved = dir.file("voice.bin");
    const auto voice = m->cloneVoiceToFile(wav, saved);
    EXPECT_EQ(voice.promptLength, 19);  // ceil(36000 / 1920)
    EXPECT_EQ(m->loadClonedVoice(saved).audioPrompt, voice.audioPrompt);
    EXPECT_FALSE(m->isAvailable());

    // A clip too short is refused and nothing is written.
    const fs::path shortWav = dir.file("short.wav");
    writeBytes(shortWav, AudioWAV::data(std::vector<float>(1000, 0.1f), 24000, false));
    EXPECT_THROW(m->cloneVoiceToFile(shortWav, dir.file("none.bin")), PocketTTSError);
    EXPECT_FALSE(fs::exists(dir.file("none.bin")));

    // The cloned voice speaks through the IO path (prefilled from its prompt).
    m->initialize();
    EXPECT_GT(m->synthesize("Hi.", voice, 0.0f).size(), 44u);
}

TEST_F(PocketTtsManagerTest, SharedEncoderClonesUseTheProjectionOnlyWhenBothFilesAreWhole) {
    const auto root = writeGpuPack(base());
    const auto repo = base() / "Models" / "pocket-tts";
    copyBundle(encoderBundle(), repo, "mimi_encoderv2.mlmodelc");
    auto m = manager();
    m->initialize();
    const std::vector<float> samples(24000, 0.5f);
    const auto plain = m->cloneVoice(samples);

    // pinv maps dim 0 to latent 0, targetProj latent 0 to dim 1: every frame becomes (0, x0, 0, ...).
    std::vector<float> pinv(32768, 0.0f), target(32768, 0.0f);
    pinv[0] = 1.0f;
    target[1 * 32] = 1.0f;
    writeFloats(root / "constants_bin" / "speaker_proj_weight.bin", target);
    std::vector<std::uint8_t> cut(131071, 0);
    writeBytes(repo / "encoder_recover_pinv.bin", cut);
    log.clear();
    EXPECT_EQ(m->cloneVoice(samples).audioPrompt, plain.audioPrompt);
    EXPECT_TRUE(log.contains("PocketTTS projection file encoder_recover_pinv.bin has 131071 bytes, expected 131072; ignoring."));

    writeFloats(repo / "encoder_recover_pinv.bin", pinv);  // read again on the next clone
    const auto projected = m->cloneVoice(samples);
    EXPECT_EQ(projected.audioPrompt[0], 0.0f);
    EXPECT_FLOAT_EQ(projected.audioPrompt[1], plain.audioPrompt[0]);
    EXPECT_EQ(projected.audioPrompt[2], 0.0f);
    EXPECT_TRUE(m->isVoiceCloningAvailable());
}

TEST(PocketTtsModelStoreContext, EachThreadSeesOnlyTheStoreItBound) {
    using PocketTtsSynthesizer::requireModelStore;
    using PocketTtsSynthesizer::withModelStore;
    const auto store = [](PocketTtsLanguage language) {
        return std::make_shared<PocketTtsModelStore>(language, fs::path("/nonexistent"), PocketTtsPrecision::fp16,
                                                     PocketTtsModelPlacement::gpu, PocketTtsComputeUnits::defaultUnits());
    };
    const auto english = store(PocketTtsLanguage::english);
    const auto german = store(PocketTtsLanguage::german);
    std::atomic<int> mismatches{0};
    const auto run = [&](const std::shared_ptr<PocketTtsModelStore>& mine) {
        for (int i = 0; i < 200; ++i)
            withModelStore(mine, [&] {
                if (requireModelStore() != mine) ++mismatches;
                return 0;
            });
    };
    std::thread a(run, english), b(run, german);
    a.join();
    b.join();
    EXPECT_EQ(mismatches.load(), 0);
    withModelStore(english, [&] {
        withModelStore(german, [&] { return requireModelStore() == german; });
        EXPECT_EQ(requireModelStore(), english);  // nested bindings end with their operation
        return 0;
    });
    expectProcessingFailed([] { requireModelStore(); }, "PocketTtsSynthesizer requires a model store context.");
}

}  // namespace
