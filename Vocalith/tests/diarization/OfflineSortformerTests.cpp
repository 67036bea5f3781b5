#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "../models/HubTestSupport.hpp"
#include "DiarizationTestSupport.hpp"
#include "SortformerTestSupport.hpp"
#include "coreml/MLModel.hpp"
#include "diarization/SortformerError.hpp"
#include "diarization/SortformerSpeakerStitcher.hpp"
#include "diarization/offline/OfflineSortformer.hpp"
#include "runtime/AudioWAV.hpp"

namespace fs = std::filesystem;
using namespace vocalith;
using sortformertest::script;
using sortformertest::turns;

namespace {

fs::path bundle(const std::string& name) {
    return fs::path(TAVRO_TEST_MODELS_DIR) / "diarization" / "sortformer" / name;
}

std::unique_ptr<OfflineSortformerDiarizer> offlineDiarizer(OfflineSortformerConfig config = OfflineSortformerConfig()) {
    auto d = std::make_unique<OfflineSortformerDiarizer>(config);
    d->initialize(bundle("SortformerOffline_v2.1.mlmodelc"), platform::coreml::MLComputeUnits::cpuOnly);
    return d;
}

}  // namespace

TEST(SortformerStitcher, Alignments) {
    using SortformerSpeakerStitcher::alignment;
    EXPECT_EQ(alignment({1, 0, 1, 0}, {0, 1, 0, 1}, 2, 2), (std::vector<std::int64_t>{1, 0}));
    EXPECT_EQ(alignment(std::vector<float>(8, 0), std::vector<float>(8, 0), 2, 4), (std::vector<std::int64_t>{0, 1, 2, 3}));
    EXPECT_EQ(alignment({1, 0}, {0, 1}, 0, 2), (std::vector<std::int64_t>{0, 1}));
    EXPECT_EQ(alignment({1, 0}, {0, 1}, 2, 2), (std::vector<std::int64_t>{0, 1}));  // too short
    EXPECT_TRUE(alignment({}, {}, 3, 0).empty());
    // Window slots 0, 1, 2 carry global slots 2, 0, 1; extra values are ignored.
    EXPECT_EQ(alignment({1, 0, 0, 0, 1, 0, 0, 0, 1, 5}, {0, 1, 0, 0, 0, 1, 1, 0, 0, 5}, 3, 3),
              (std::vector<std::int64_t>{2, 0, 1}));
}

TEST(SortformerErrorTest, Descriptions) {
    EXPECT_STREQ(SortformerError::notInitialized().what(), "Sortformer diarizer not initialized. Call initialize() first.");
    EXPECT_STREQ(SortformerError::inferenceFailed("x").what(), "Inference failed: x");
    EXPECT_STREQ(SortformerError::modelLoadFailed("y").what(), "Failed to load Sortformer model: y");
}

TEST(OfflineSortformerTest, ConfigurationAndBundleNames) {
    const OfflineSortformerConfig c;
    EXPECT_FLOAT_EQ(c.frameDurationSeconds(), 0.08f);
    EXPECT_EQ(c.windowMelFrames(), 3072);
    EXPECT_EQ(ModelNames::Sortformer::offlineBundle(ModelNames::Sortformer::ModelPrecision::palettized),
              "v3/palettized/SortformerOffline_v2.1.mlmodelc");
}

TEST(OfflineSortformerTest, NeedsAModelAndCanBeRetried) {
    OfflineSortformerDiarizer d;
    EXPECT_FALSE(d.isAvailable());
    try {
        d.processComplete(std::vector<float>(1600, 0.1f));
        FAIL();
    } catch (const SortformerError& e) {
        EXPECT_EQ(e.errorCase(), SortformerError::Case::notInitialized);
    }
    d.initialize(bundle("SortformerOffline_v2.1.mlmodelc"), platform::coreml::MLComputeUnits::cpuOnly);
    EXPECT_TRUE(d.isAvailable());
    EXPECT_EQ(d.processComplete(std::vector<float>{})->numFrames(), 0);
    EXPECT_NO_THROW(d.processComplete(std::vector<float>(1600, 0.0f)));
}

TEST(OfflineSortformerTest, ScriptedTurnsInOneWindow) {
    diartest::Log log;
    const auto t = offlineDiarizer()->processComplete(script({{2.0, 0}, {1.0, -1}, {2.0, 1}, {2.0, 3}}));
    EXPECT_TRUE(log.contains("Offline diarization: 1 window(s), "));
    const auto got = turns(*t);
    ASSERT_EQ(got.size(), 3u);
    const std::int64_t slots[] = {0, 1, 3};
    const float starts[] = {0.0f, 3.0f, 5.0f}, ends[] = {2.0f, 5.0f, 7.0f};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(got[i].slot, slots[i]);
        EXPECT_NEAR(got[i].start, starts[i], 0.17f) << i;
        EXPECT_NEAR(got[i].end, ends[i], 0.17f) << i;
    }
}

TEST(OfflineSortformerTest, LongRecordingsAreStitchedAcrossWindows) {
    diartest::Log log;
    // 80 s: windows start every 2272 mel frames (22.72 s); the turns cross the window seams.
    std::vector<std::pair<double, int>> plan;
    for (int i = 0; i < 10; ++i) plan.push_back({8.0, i % 2 ? 2 : 0});
    const auto t = offlineDiarizer()->processComplete(script(plan));
    EXPECT_TRUE(log.contains("Offline diarization: 4 window(s), 1001 frames"));
    const auto got = turns(*t);
    ASSERT_EQ(got.size(), 10u);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(got[i].slot, i % 2 ? 2 : 0) << i;
        EXPECT_NEAR(got[i].start, 8.0f * i, 0.17f) << i;
        EXPECT_NEAR(got[i].end, 8.0f * (i + 1), 0.17f) << i;
    }
}

TEST(OfflineSortformerTest, ResamplesOtherRates) {
    std::vector<float> audio;
    for (int i = 0; i < 48000 * 3; ++i) audio.push_back(0.5f * static_cast<float>(std::sin(2 * M_PI * 1200.0 * i / 48000.0)));
    const auto got = turns(*offlineDiarizer()->processComplete(audio, 48000.0));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].slot, 1);
    EXPECT_NEAR(got[0].end, 3.0f, 0.17f);
}

TEST(OfflineSortformerTest, BrokenOutputsAreRefused) {
    // A graph without the predictions is refused when it loads, naming them.
    try {
        OfflineSortformerDiarizer().initialize(bundle("NoPreds.mlmodelc"), platform::coreml::MLComputeUnits::cpuOnly);
        ADD_FAILURE() << "NoPreds.mlmodelc loaded";
    } catch (const SortformerError& e) {
        EXPECT_STREQ(e.what(), "Failed to load Sortformer model: Sortformer: output \"speaker_preds\" is missing");
    }
    for (const auto& [name, message] : std::vector<std::pair<std::string, std::string>>{
             {"ShortPreds.mlmodelc", "Inference failed: Sortformer: output \"speaker_preds\" has [1, 100, 4] float32, "
                                     "needed shape [1, >=384, 4]"}}) {
        OfflineSortformerDiarizer d;
        d.initialize(bundle(name), platform::coreml::MLComputeUnits::cpuOnly);
        try {
            d.processComplete(script({{1.0, 0}}));
            ADD_FAILURE() << name;
        } catch (const SortformerError& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
        EXPECT_TRUE(d.isAvailable());
    }
}

TEST(OfflineSortformerLoading, SourceBundlesAreCompiledAndTheCopyRemoved) {
    tavro::testsupport::TempDir dir;
    const fs::path package = fs::path(dir.path()) / "SortformerOffline_v2.1.mlpackage";
    fs::create_directories(package);
    fs::copy_file(bundle("SortformerOffline_v2.1.mlmodelc") / "model.onnx", package / "model.onnx");
    hubtest::EnvGuard env;
    const fs::path scratch = fs::path(dir.path()) / "tmp";
    fs::create_directories(scratch);
    env.set("TMPDIR", scratch.string());
    const auto models = OfflineSortformerModels::load(OfflineSortformerConfig(), package,
                                                      platform::coreml::MLComputeUnits::cpuAndGPU);
    EXPECT_EQ(models.mainModel->configuration().computeUnits, platform::coreml::MLComputeUnits::cpuAndGPU);
    EXPECT_EQ(models.melArray->shape(), (platform::coreml::Shape{1, 128, 3072}));
    EXPECT_TRUE(fs::is_empty(scratch));
    OfflineSortformerDiarizer d;
    d.initialize(models);
    EXPECT_EQ(turns(*d.processComplete(script({{2.0, 2}}))).front().slot, 2);
}

TEST(OfflineSortformerLoading, FromTheModelCache) {
    tavro::testsupport::TempDir dir;
    const fs::path cached = fs::path(dir.path()) / "sortformer" / "v3" / "fp16" / "SortformerOffline_v2.1.mlmodelc";
    fs::create_directories(cached.parent_path());
    fs::copy(bundle("SortformerOffline_v2.1.mlmodelc"), cached, fs::copy_options::recursive);
    hubtest::EnvGuard env;
    env.set("REGISTRY_URL", "http://127.0.0.1:9");  // nothing may be fetched
    const auto models = OfflineSortformerModels::loadFromHuggingFace(OfflineSortformerConfig(), fs::path(dir.path()),
                                                                     platform::coreml::MLComputeUnits::cpuOnly);
    EXPECT_TRUE(models.mainModel);
    EXPECT_GE(models.compilationDuration, 0.0);
}

TEST(OfflineSortformerLoading, AudioFilesAreReadAndConverted) {
    tavro::testsupport::TempDir dir;
    const fs::path wav = fs::path(dir.path()) / "talk.wav";
    std::vector<float> audio;
    for (int i = 0; i < 44100 * 2; ++i) audio.push_back(0.5f * static_cast<float>(std::sin(2 * M_PI * 2700.0 * i / 44100.0)));
    const auto bytes = AudioWAV::data(audio, 44100, false);
    std::ofstream(wav, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    const auto got = turns(*offlineDiarizer()->processComplete(wav));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].slot, 2);
    EXPECT_NEAR(got[0].end, 2.0f, 0.17f);
    EXPECT_THROW(offlineDiarizer()->processComplete(fs::path(dir.path()) / "missing.wav"), std::exception);
}
