#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "EouTestSupport.hpp"
#include "asr/ASRError.hpp"
#include "coreml/MLModelError.hpp"
#include "testsupport/ProcessDriver.hpp"

using namespace vocalith;
using namespace eoutest;

namespace {

// Feeds `samples` in buffers of `piece` samples through process(), which always answers "".
void feed(StreamingEouAsrManager& m, const std::vector<float>& samples, std::size_t piece = 1600) {
    for (std::size_t at = 0; at < samples.size(); at += piece) {
        const std::size_t n = std::min(piece, samples.size() - at);
        std::vector<float> part(samples.begin() + static_cast<std::ptrdiff_t>(at),
                                samples.begin() + static_cast<std::ptrdiff_t>(at + n));
        EXPECT_EQ(m.process(*pcm(part)), "");
    }
}

std::unique_ptr<StreamingEouAsrManager> scripted(StreamingChunkSize size, int debounceMs = 1280) {
    auto m = std::make_unique<StreamingEouAsrManager>(platform::coreml::MLModelConfiguration{}, size, debounceMs);
    m->loadModels(scriptFolder(size));
    return m;
}

const std::vector<std::string> kPieces{"\u2581hel", "lo", "", "\u2581world", "s"};
const std::vector<std::string> kPartials{"hello", "hello world", "hello worlds"};

}  // namespace

TEST(StreamingEouAsrManager, CreationAndDisplayName) {
    LogCapture log;
    struct Row {
        StreamingChunkSize size;
        const char* name;
    };
    for (const Row& r : {Row{StreamingChunkSize::ms160, "Parakeet EOU 120M (160ms)"},
                         Row{StreamingChunkSize::ms320, "Parakeet EOU 120M (630ms)"},
                         Row{StreamingChunkSize::ms1280, "Parakeet EOU 120M (1280ms)"}}) {
        StreamingEouAsrManager m({}, r.size, 1280, false);
        EXPECT_EQ(m.displayName(), r.name);
        EXPECT_EQ(m.chunkSize(), r.size);
        EXPECT_EQ(m.eouDebounceMs(), 1280);
        EXPECT_FALSE(m.eouDetected());
        EXPECT_FALSE(m.debugFeatures());
        EXPECT_EQ(m.getPartialTranscript(), "");
    }
    EXPECT_TRUE(log.contains("[StreamingEOU] Initialized with chunk size: 630ms, EOU debounce: 1280ms"));
}

TEST(StreamingEouAsrManager, ScriptedStreamAtEveryChunkSize) {
    struct Row {
        StreamingChunkSize size;
        std::size_t samples;  // enough windows to reach the confirmation
        std::vector<std::int64_t> tokenMs;
        std::int64_t eouMs;
        int confirmChunk;
        std::vector<std::string> partials;  // one per chunk that brought tokens
    };
    const std::vector<Row> rows{
        // 40 ms frames; the signal at frame 9 anchors after chunk 4; 16 chunks of 80 ms later.
        {StreamingChunkSize::ms160, 28160, {40, 40, 120, 120, 240}, 1680, 20, kPartials},
        // 80 ms frames; anchored after chunk 2 (15360 samples), confirmed at 35840.
        {StreamingChunkSize::ms320, 40800, {80, 80, 240, 240, 480}, 2240, 6, {"hello world", "hello worlds"}},
        // Chunk 0 signals too but has tokens; chunk 2 anchors, chunk 3 confirms (exactly 1280 ms).
        {StreamingChunkSize::ms1280, 81920, {80, 80, 240, 240, 480}, 5120, 3, {"hello worlds"}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(caseName(r.size)));
        LogCapture log;
        auto m = scripted(r.size);
        Recorder rec;
        rec.attach(*m);
        feed(*m, silence(r.samples));
        EXPECT_EQ(rec.partials, r.partials);
        EXPECT_EQ(rec.eous, (std::vector<std::string>{"hello worlds"}));
        EXPECT_TRUE(m->eouDetected());
        EXPECT_EQ(m->getPartialTranscript(), "hello worlds");
        EXPECT_EQ(m->getRawTokenStrings(), kPieces);
        EXPECT_EQ(m->getTokenTimestampsMs(), r.tokenMs);
        EXPECT_EQ(m->getEouTimestampsMs(), (std::vector<std::int64_t>{r.eouMs}));
        EXPECT_TRUE(log.contains("EOU confirmed at chunk " + std::to_string(r.confirmChunk) + " (" +
                                 std::to_string(r.eouMs) + "ms)"))
            << log.all();

        EXPECT_EQ(m->finish(), "hello worlds");
        EXPECT_EQ(m->getPartialTranscript(), "");
        EXPECT_TRUE(m->getTokenTimestampsMs().empty());
        EXPECT_TRUE(m->getRawTokenStrings().empty());
        EXPECT_TRUE(m->getEouTimestampsMs().empty());
        EXPECT_TRUE(m->eouDetected());  // until reset
    }
}

TEST(StreamingEouAsrManager, ChunksNeedAWholeWindow) {
    auto m = scripted(StreamingChunkSize::ms160);
    Recorder rec;
    rec.attach(*m);
    feed(*m, silence(2559), 2559);
    EXPECT_TRUE(rec.partials.empty());
    m->reset();

    // Two buffers of 1280: the first decodes nothing, the second one window, 1280 stay pending
    // and finish() flushes them as one padded window.
    feed(*m, silence(1280), 1280);
    EXPECT_TRUE(rec.partials.empty());
    feed(*m, silence(1280), 1280);
    EXPECT_EQ(rec.partials, (std::vector<std::string>{"hello"}));
    EXPECT_EQ(m->finish(), "hello world");
    EXPECT_EQ(rec.partials, (std::vector<std::string>{"hello", "hello world"}));
}

TEST(StreamingEouAsrManager, DebounceSettings) {
    // Debounce 0: the signalling chunk confirms at once; later signals add nothing.
    auto m = scripted(StreamingChunkSize::ms320, 0);
    feed(*m, silence(5120 * 11 + 10080));
    EXPECT_EQ(m->getEouTimestampsMs(), (std::vector<std::int64_t>{3 * 5120 * 1000 / 16000}));

    // A new debounce takes effect at the next chunk: anchored after chunk 4, still pending at
    // chunk 6 with 1280 ms, confirmed by chunk 7 once the debounce is 0.
    auto n = scripted(StreamingChunkSize::ms160);
    feed(*n, silence(1280 * 6 + 2560), 1280);
    EXPECT_FALSE(n->eouDetected());
    n->setEouDebounceMs(0);
    EXPECT_EQ(n->eouDebounceMs(), 0);
    feed(*n, silence(1280), 1280);
    EXPECT_TRUE(n->eouDetected());
    EXPECT_EQ(n->getEouTimestampsMs(), (std::vector<std::int64_t>{8 * 1280 * 1000 / 16000}));
}

TEST(StreamingEouAsrManager, FinishAndUnloadedManagers) {
    auto m = scripted(StreamingChunkSize::ms1280);
    EXPECT_EQ(m->finish(), "");  // nothing buffered, nothing recognised
    feed(*m, silence(20480));
    EXPECT_EQ(m->finish(), "hello worlds");
    EXPECT_EQ(m->finish(), "");

    StreamingEouAsrManager unloaded({}, StreamingChunkSize::ms160);
    EXPECT_EQ(unloaded.finish(), "");
    unloaded.injectSilence(0.01);
    try {
        unloaded.finish();
        ADD_FAILURE() << "finished without models";
    } catch (const ASRError& e) {
        EXPECT_EQ(e.errorCase(), ASRError::Case::notInitialized);
    }
    StreamingEouAsrManager unloaded2({}, StreamingChunkSize::ms160);
    EXPECT_THROW(unloaded2.process(*pcm(silence(2560))), ASRError);
    EXPECT_EQ(unloaded2.getPartialTranscript(), "");
}

TEST(StreamingEouAsrManager, ResetStartsANewStreamWithTheLoadedModels) {
    auto m = scripted(StreamingChunkSize::ms160);
    Recorder rec;
    rec.attach(*m);
    feed(*m, silence(28160));
    const auto firstTimes = m->getTokenTimestampsMs();
    m->reset();
    EXPECT_FALSE(m->eouDetected());
    EXPECT_EQ(m->getPartialTranscript(), "");
    EXPECT_TRUE(m->getEouTimestampsMs().empty());
    // The caches and the decoder start from zero again (a stale cache would show as CACHEBUG),
    // and the callbacks stay.
    feed(*m, silence(28160));
    EXPECT_EQ(m->getTokenTimestampsMs(), firstTimes);
    EXPECT_EQ(m->getEouTimestampsMs(), (std::vector<std::int64_t>{1680}));
    EXPECT_EQ(rec.partials.size(), 6u);
    EXPECT_EQ(rec.eous.size(), 2u);
    EXPECT_EQ(m->finish(), "hello worlds");
}

TEST(StreamingEouAsrManager, InjectedSilence) {
    auto m = scripted(StreamingChunkSize::ms1280);
    Recorder rec;
    rec.attach(*m);
    m->injectSilence(0.5);  // 8000 samples: less than one window
    m->processBufferedAudio();
    EXPECT_TRUE(rec.partials.empty());
    EXPECT_EQ(m->finish(), "hello worlds");  // they were pending
    // A duration past any real pause would size an allocation from the caller's number.
    for (double bad : {-0.1, std::nan(""), std::numeric_limits<double>::infinity(), 1e12, 601.0}) {
        EXPECT_THROW(m->injectSilence(bad), std::invalid_argument) << bad;
    }
    m->injectSilence(600);
    EXPECT_NO_THROW(m->reset());
}

TEST(StreamingEouAsrManager, AFailedChunkChangesNothingAndIsRetried) {
    auto m = scripted(StreamingChunkSize::ms160);
    Recorder rec;
    rec.attach(*m);
    feed(*m, silence(2560), 2560);
    ASSERT_EQ(rec.partials, (std::vector<std::string>{"hello"}));
    // The next window holds loud audio: the joint fails in the middle of the chunk.
    EXPECT_THROW(m->process(*pcm(tone(1280))), platform::coreml::MLModelError);
    EXPECT_EQ(m->getTokenTimestampsMs(), (std::vector<std::int64_t>{40, 40}));
    EXPECT_EQ(m->getPartialTranscript(), "hello");
    // The window stayed and is fed again from the same state: the same failure, not a shifted one.
    EXPECT_THROW(m->processBufferedAudio(), platform::coreml::MLModelError);
    EXPECT_EQ(rec.partials.size(), 1u);
    m->reset();
    feed(*m, silence(28160));
    EXPECT_EQ(m->getTokenTimestampsMs(), (std::vector<std::int64_t>{40, 40, 120, 120, 240}));

    // An encoder without "encoded_output" is refused at load, not at every chunk.
    StreamingEouAsrManager broken({}, StreamingChunkSize::ms160);
    try {
        broken.loadModels(modelsRoot() / "no_encoded_output" / "160ms");
        ADD_FAILURE() << "loaded without encoder output";
    } catch (const ASRError& e) {
        EXPECT_EQ(e.errorCase(), ASRError::Case::processingFailed);
        EXPECT_EQ(e.payload(), "EOU encoder: output \"encoded_output\" is missing");
    }
    EXPECT_THROW(broken.process(*pcm(silence(2560))), ASRError);
    EXPECT_TRUE(broken.getTokenTimestampsMs().empty());
}

TEST(StreamingEouAsrManager, FusedPathOnlyWithTheExactSwitch) {
    const auto brokenFused = modelsRoot() / "fused_broken" / "160ms";
    for (std::optional<std::string> value : {std::optional<std::string>{}, std::optional<std::string>{"true"},
                                             std::optional<std::string>{"01"}, std::optional<std::string>{"0"}}) {
        ScopedEnv env("VOCA_EOU_FUSED", value);
        LogCapture log;
        StreamingEouAsrManager m({}, StreamingChunkSize::ms160);
        EXPECT_NO_THROW(m.loadModels(brokenFused)) << value.value_or("unset");
        EXPECT_FALSE(log.contains("VOCA_EOU_FUSED")) << log.all();
    }
    ScopedEnv on("VOCA_EOU_FUSED", "1");
    {
        // A fused model that exists and fails to load is a failure.
        StreamingEouAsrManager m({}, StreamingChunkSize::ms160);
        EXPECT_THROW(m.loadModels(brokenFused), platform::coreml::MLModelError);
    }
    {
        LogCapture log;
        auto m = scripted(StreamingChunkSize::ms160);
        EXPECT_TRUE(log.contains("VOCA_EOU_FUSED=1: using fused decoder+joint_decision (1 dispatch per RNNT step)"));
        feed(*m, silence(28160));
        EXPECT_EQ(m->getRawTokenStrings(), kPieces);
        EXPECT_EQ(m->getEouTimestampsMs(), (std::vector<std::int64_t>{1680}));
    }
    {
        // Without the file: a warning, and the reference path.
        tavro::testsupport::TempDir dir;
        const auto folder = std::filesystem::path(dir.path()) / "160ms";
        std::filesystem::copy(scriptFolder(StreamingChunkSize::ms160), folder,
                              std::filesystem::copy_options::recursive);
        std::filesystem::remove_all(folder / "decoder_joint_decision_fused.mlmodelc");
        StreamingEouAsrManager m({}, StreamingChunkSize::ms160);
        testing::internal::CaptureStderr();
        m.loadModels(folder);
        const auto err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("VOCA_EOU_FUSED=1 set but decoder_joint_decision_fused.mlmodelc not found in " +
                           folder.string() + "; using reference decoder+joint path"),
                  std::string::npos)
            << err;
        feed(m, silence(2560), 2560);
        EXPECT_EQ(m.getPartialTranscript(), "hello");
    }
}

TEST(StreamingEouAsrManager, DebugFeatures) {
    tavro::testsupport::TempDir dir;
    const auto file = std::filesystem::path(dir.path()) / "features.json";
    StreamingEouAsrManager m({}, StreamingChunkSize::ms160, 1280, true);
    EXPECT_TRUE(m.debugFeatures());
    m.loadModels(scriptFolder(StreamingChunkSize::ms160));
    feed(m, silence(2560 + 2 * 1280), 1280);  // three windows
    std::ofstream(file) << "old contents that are longer than nothing";
    m.saveDebugFeatures(file);
    std::ifstream in(file);
    auto json = nlohmann::json::parse(in);
    EXPECT_EQ(json["count"].get<std::size_t>(), 3u * 128u * 17u);
    ASSERT_EQ(json["mel_features"].size(), 3u * 128u * 17u);
    // Silence is the log of the floor in every band.
    EXPECT_NEAR(json["mel_features"][0].get<float>(), std::log(5.9604645e-8f), 1e-3);
    m.reset();
    m.saveDebugFeatures(file);
    std::ifstream again(file);
    EXPECT_EQ(nlohmann::json::parse(again)["count"].get<int>(), 0);
    EXPECT_THROW(m.saveDebugFeatures(std::filesystem::path(dir.path()) / "no" / "such" / "dir" / "f.json"),
                 std::exception);
}

TEST(StreamingEouAsrManager, CleanupReleasesAndAllowsALaterLoad) {
    LogCapture log;
    auto m = scripted(StreamingChunkSize::ms160);
    feed(*m, silence(2560), 2560);
    m->cleanup();
    EXPECT_TRUE(log.contains("StreamingEouAsrManager resources cleaned up"));
    EXPECT_EQ(m->getPartialTranscript(), "");
    EXPECT_THROW(m->process(*pcm(silence(2560))), ASRError);
    m->reset();
    m->loadModels(scriptFolder(StreamingChunkSize::ms160));
    feed(*m, silence(2560), 2560);
    EXPECT_EQ(m->getPartialTranscript(), "hello");
}
