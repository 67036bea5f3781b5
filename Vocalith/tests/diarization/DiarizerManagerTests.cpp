#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "OnlineTestSupport.hpp"
#include "coreml/MLModel.hpp"
#include "diarization/DiarizerError.hpp"
#include "diarization/online/DiarizerManager.hpp"

using namespace vocalith;
using namespace onlinetest;

namespace {

DiarizerModels bundle() {
    return DiarizerModels::load(modelsDir() / "pyannote_segmentation.mlmodelc", modelsDir() / "wespeaker_v2.mlmodelc");
}

DiarizerManager ready(DiarizerConfig config = {}) {
    DiarizerManager m(config);
    m.initialize(bundle());
    return m;
}

constexpr double step = 0.016875;

}  // namespace

TEST(DiarizerManager, SpeakersKeepTheirIdsAcrossChunksAndCalls) {
    // 25 s: chunk 0 holds voice A in slot 0 then voice B in slot 1; chunk 1 voice A in slot 1;
    // chunk 2 (5 s, padded) voice B in slot 2.
    std::vector<float> audio(400000, 0.0f);
    paint(audio, 0, 200, 0.1f, 10);
    paint(audio, 200, 400, 0.2f, 30);
    paint(audio, 100, 300, 0.2f, 10, chunkSamples);
    paint(audio, 20, 120, 0.3f, 30, 2 * chunkSamples);
    auto manager = ready();
    std::vector<double> progress;
    auto result = manager.performCompleteDiarization(audio, 16000, 0, [&](double p) { progress.push_back(p); });
    EXPECT_EQ(progress, (std::vector<double>{0.4, 0.8, 1.0, 1.0}));
    ASSERT_EQ(result.segments.size(), 4u);
    const auto& s = result.segments;
    EXPECT_EQ(s[0].speakerId, "1");
    EXPECT_EQ(s[1].speakerId, "2");
    EXPECT_EQ(s[2].speakerId, "1");
    EXPECT_EQ(s[3].speakerId, "2");
    EXPECT_FLOAT_EQ(s[0].startTimeSeconds, 0.0f);
    EXPECT_FLOAT_EQ(s[0].endTimeSeconds, static_cast<float>(200 * step));
    EXPECT_FLOAT_EQ(s[1].startTimeSeconds, static_cast<float>(200 * step));
    EXPECT_FLOAT_EQ(s[1].endTimeSeconds, static_cast<float>(400 * step));
    EXPECT_FLOAT_EQ(s[2].startTimeSeconds, static_cast<float>(10.0 + 100 * step));
    EXPECT_FLOAT_EQ(s[3].startTimeSeconds, static_cast<float>(20.0 + 20 * step));
    EXPECT_FLOAT_EQ(s[3].endTimeSeconds, static_cast<float>(20.0 + 120 * step));
    EXPECT_NEAR(norm(s[0].embedding), 20.0f, 0.5f);
    EXPECT_EQ(manager.speakerManager.speakerCount(), 2u);
    EXPECT_FALSE(result.speakerDatabase);
    EXPECT_FALSE(result.timings);
    EXPECT_FALSE(result.chunkEmbeddings);

    // A second call matches against the speakers the first one enrolled, at its own offset.
    std::vector<float> again(chunkSamples, 0.0f);
    paint(again, 0, 100, 0.3f, 30);
    auto second = manager.performCompleteDiarization(again, 16000, 30.0);
    ASSERT_EQ(second.segments.size(), 1u);
    EXPECT_EQ(second.segments[0].speakerId, "2");
    EXPECT_FLOAT_EQ(second.segments[0].startTimeSeconds, 30.0f);
    EXPECT_EQ(manager.speakerManager.speakerCount(), 2u);
}

TEST(DiarizerManager, RunsActivityAndOverlapDecideTheSegments) {
    std::vector<float> audio(chunkSamples, 0.0f);
    // Slot 0: runs of 59, 60 and 100 frames (activity 219); the 59-frame run is under a second.
    paint(audio, 0, 59, 0.1f, 10);
    paint(audio, 100, 160, 0.1f, 10);
    paint(audio, 200, 300, 0.1f, 10);
    // Slot 1: exactly 10 active frames; no id, no segment.
    paint(audio, 320, 330, 0.2f, 20);
    // Slot 2: 30 frames alone and 200 shared with slot 0: its mask sum (30) passes, slot 0's run
    // through the overlap counts for slot 0 too.
    paint(audio, 340, 370, 0.3f, 40);
    paint(audio, 370, 570, 0.5f, 40);
    auto manager = ready();
    auto result = manager.performCompleteDiarization(audio);
    std::vector<std::tuple<std::string, int, int>> got;
    for (const auto& s : result.segments)
        got.emplace_back(s.speakerId, static_cast<int>(std::lround(s.startTimeSeconds / step)),
                         static_cast<int>(std::lround(s.endTimeSeconds / step)));
    const std::vector<std::tuple<std::string, int, int>> want{{"1", 100, 160}, {"1", 200, 300}, {"2", 340, 570}, {"1", 370, 570}};
    EXPECT_EQ(got, want);
    // The whole activity over the run's length: 419 / 60 for the first run (embedding norm >= 10).
    ASSERT_EQ(result.segments.size(), 4u);
    EXPECT_FLOAT_EQ(result.segments[0].qualityScore, 419.0f / 60.0f);
    EXPECT_FLOAT_EQ(result.segments[1].qualityScore, 419.0f / 100.0f);
    EXPECT_EQ(manager.speakerManager.speakerCount(), 2u);
}

TEST(DiarizerManager, ASpeakerOnlyHeardInOverlapGetsNoId) {
    std::vector<float> audio(chunkSamples, 0.0f);
    paint(audio, 0, 100, 0.1f, 10);
    paint(audio, 100, 300, 0.4f, 20);  // slot 1 only ever together with slot 0: mask sum 0
    auto manager = ready();
    auto result = manager.performCompleteDiarization(audio);
    ASSERT_EQ(result.segments.size(), 1u);
    EXPECT_EQ(result.segments[0].speakerId, "1");
    EXPECT_EQ(manager.speakerManager.speakerCount(), 1u);
}

TEST(DiarizerManager, DebugModeCarriesTheDatabaseAndTimings) {
    DiarizerConfig config;
    config.debugMode = true;
    const auto models = bundle();
    DiarizerManager manager(config);
    manager.initialize(models);
    std::vector<float> audio(chunkSamples, 0.0f);
    paint(audio, 0, 200, 0.1f, 10);
    auto result = manager.performCompleteDiarization(audio);
    ASSERT_TRUE(result.timings);
    EXPECT_EQ(result.timings->audioLoadingSeconds, 0);
    EXPECT_EQ(result.timings->modelCompilationSeconds, models.compilationDuration);
    EXPECT_GT(result.timings->segmentationSeconds, 0);
    ASSERT_TRUE(result.speakerDatabase);
    ASSERT_EQ(result.speakerDatabase->count("1"), 1u);
    EXPECT_NEAR(norm(result.speakerDatabase->at("1")), 1.0f, 1e-4f);
}

TEST(DiarizerManager, EmptyInputAndLifecycle) {
    DiarizerManager manager;
    EXPECT_FALSE(manager.isAvailable());
    const std::vector<float> none;
    try {
        manager.performCompleteDiarization(none);
        FAIL() << "no error";
    } catch (const DiarizerError& e) {
        EXPECT_EQ(e.errorCase(), DiarizerError::Case::notInitialized);
    }
    EXPECT_THROW(manager.extractSpeakerEmbedding(none), DiarizerError);
    manager.initialize(bundle());
    EXPECT_TRUE(manager.isAvailable());
    std::vector<double> progress;
    auto result = manager.performCompleteDiarization(none, 16000, 0, [&](double p) { progress.push_back(p); });
    EXPECT_TRUE(result.segments.empty());
    EXPECT_EQ(progress, std::vector<double>{1.0});
    manager.cleanup();
    EXPECT_FALSE(manager.isAvailable());
    EXPECT_THROW(manager.performCompleteDiarization(none), DiarizerError);
}

TEST(DiarizerManager, ChunksTheModelsCannotTakeAreRefused) {
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float duration, overlap;
        std::int64_t rate;
    };
    const Case refused[] = {{10, 0, 44100}, {10, 0, 8000}, {20, 0, 16000}, {10.5f, 0, 16000}, {10, 10, 16000},
                            {5, 4.6f, 16000}, {10, 11, 16000}, {10, -1, 16000}, {0.4f, 0, 16000}, {inf, 0, 16000},
                            {10, std::nanf(""), 16000}};
    std::vector<float> audio(chunkSamples, 0.0f);
    paint(audio, 0, 200, 0.1f, 10);
    for (const auto& c : refused) {
        DiarizerConfig config;
        config.chunkDuration = c.duration;
        config.chunkOverlap = c.overlap;
        auto manager = ready(config);
        try {
            manager.performCompleteDiarization(audio, c.rate);
            ADD_FAILURE() << c.duration << " " << c.overlap << " " << c.rate;
        } catch (const DiarizerError& e) {
            EXPECT_EQ(e.errorCase(), DiarizerError::Case::processingFailed);
        }
    }
    // 10.4 s rounds to 10; 5 s chunks with 2 s overlap step by 3 s.
    DiarizerConfig shorter;
    shorter.chunkDuration = 10.4f;
    EXPECT_EQ(ready(shorter).performCompleteDiarization(audio).segments.size(), 1u);
    shorter.chunkDuration = 5;
    shorter.chunkOverlap = 2;
    std::vector<double> progress;
    ready(shorter).performCompleteDiarization(audio, 16000, 0, [&](double p) { progress.push_back(p); });
    EXPECT_EQ(progress, (std::vector<double>{0.3, 0.6, 0.9, 1.0, 1.0}));
}

TEST(DiarizerManager, SingleEmbeddingOfAWholeInput) {
    auto manager = ready();
    std::vector<float> audio(chunkSamples, 0.0f);
    paint(audio, 0, 600, 0.1f, 20);
    const auto whole = manager.extractSpeakerEmbedding(audio);
    ASSERT_EQ(whole.size(), 256u);
    auto result = manager.performCompleteDiarization(audio);
    ASSERT_EQ(result.segments.size(), 1u);
    EXPECT_GT(cosine(whole, result.segments[0].embedding), 0.999f);
}

TEST(DiarizerModels, LocalBundlesAndConfiguration) {
    auto models = bundle();
    ASSERT_TRUE(models.segmentationModel);
    ASSERT_TRUE(models.embeddingModel);
    EXPECT_GT(models.compilationDuration, 0);
    EXPECT_EQ(models.embeddingModel->configuration().computeUnits,
              std::getenv("CI") ? platform::coreml::MLComputeUnits::cpuAndNeuralEngine : platform::coreml::MLComputeUnits::all);
    EXPECT_THROW(DiarizerModels::load(modelsDir() / "pyannote_segmentation.mlmodelc", modelsDir() / "missing.mlmodelc"),
                 std::exception);
    EXPECT_EQ(DiarizerModels::requiredModelNames(),
              (std::set<std::string>{"pyannote_segmentation.mlmodelc", "wespeaker_v2.mlmodelc"}));
}
