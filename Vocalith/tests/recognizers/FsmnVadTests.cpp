// The FSMN detector: segment decisions, chunk joining, and the stand-in models run end to end.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include "RecognizerTestSupport.hpp"
#include "recognizers/FsmnVadManager.hpp"

using namespace vocalith;
namespace fs = std::filesystem;

namespace {
using recogtest::expectProcessingFailed;
fs::path fsmnDir(const char* variant) { return recogtest::models("fsmn", variant); }

// Silence probabilities: 0 (speech) inside [from, to), 1 elsewhere.
std::vector<float> frames(int count, std::vector<std::pair<int, int>> speech) {
    std::vector<float> p(static_cast<std::size_t>(count), 1.0f);
    for (auto [a, b] : speech)
        for (int i = a; i < b; ++i) p[static_cast<std::size_t>(i)] = 0.0f;
    return p;
}

// Audio whose 10 ms frames hold amplitude 0.9 (scored as speech by the stand-in) in the ranges.
std::vector<float> audio(int frameCount, std::vector<std::pair<int, int>> speech) {
    std::vector<float> a(static_cast<std::size_t>(frameCount) * 160, 0.0f);
    for (auto [from, to] : speech)
        for (int f = from; f < to; ++f) a[static_cast<std::size_t>(f) * 160 + 7] = 0.9f;
    return a;
}

}  // namespace

TEST(FsmnVadDecide, FrameDecisionsBecomeSegments) {
    using S = FsmnVadSegment;
    struct Case {
        const char* name;
        std::vector<float> silence;
        std::vector<S> expected;
    };
    std::vector<float> nan = frames(200, {{0, 50}});
    for (int i = 50; i < 200; ++i) nan[static_cast<std::size_t>(i)] = std::numeric_limits<float>::quiet_NaN();
    const std::vector<Case> cases{
        {"empty", {}, {}},
        {"speech from the first frame runs to the end", frames(300, {{0, 300}}), {S{0, 3000}}},
        {"lookback of 35 frames and end 70 frames before the 80th silent decision",
         frames(500, {{100, 300}}), {S{790, 3130}}},
        {"a short pause does not split", frames(600, {{100, 200}, {260, 400}}), {S{790, 4130}}},
        {"a long pause splits", frames(700, {{100, 200}, {320, 420}}), {S{790, 2130}, S{2990, 4330}}},
        {"90 s of speech is cut at 60 s with overlap", frames(9000, {{0, 9000}}), {S{0, 60000}, S{59660, 90000}}},
        {"NaN counts as silence", nan, {S{0, 630}}},
    };
    for (const auto& c : cases) EXPECT_EQ(FsmnVadManager::decide(c.silence), c.expected) << c.name;
}

TEST(FsmnVadChunks, OverlappingChunksJoinToOneValuePerFrame) {
    const std::size_t samples = 2 * FsmnVadManager::chunkSamples + 5000;
    std::vector<std::pair<std::size_t, std::size_t>> calls;
    const auto joined = FsmnVadManager::concatenateChunks(samples, [&](std::size_t s, std::size_t e) {
        calls.emplace_back(s, e);
        std::vector<float> v;
        for (std::size_t f = s / 160; f < e / 160; ++f) v.push_back(static_cast<float>(f));
        return v;
    });
    ASSERT_EQ(joined.size(), samples / 160);
    for (std::size_t i = 0; i < joined.size(); ++i) ASSERT_EQ(joined[i], static_cast<float>(i)) << i;
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[1].first, (FsmnVadManager::chunkSamples / 160 - 2) * 160u);
    EXPECT_TRUE(FsmnVadManager::concatenateChunks(0, [](std::size_t, std::size_t) {
                    ADD_FAILURE() << "scored empty audio";
                    return std::vector<float>{};
                }).empty());
}

TEST(FsmnVadModel, DetectsScriptedSpeech) {
    FsmnVadManager vad(FsmnVadModels::load(fsmnDir("good")));
    EXPECT_TRUE(vad.detect(std::vector<float>{}).empty());
    EXPECT_EQ(vad.detect(audio(500, {{100, 300}})), (std::vector<FsmnVadSegment>{{790, 3130}}));
    // 600 frames (bucket 1024) and exactly 1024 frames score the same way.
    EXPECT_EQ(vad.detect(audio(600, {{0, 600}})), (std::vector<FsmnVadSegment>{{0, 6000}}));
    EXPECT_EQ(vad.detect(audio(1024, {{0, 1024}})), (std::vector<FsmnVadSegment>{{0, 10240}}));
}

TEST(FsmnVadModel, LongAudioAcrossChunkBoundariesMatchesFrameDecisions) {
    FsmnVadManager vad(FsmnVadModels::load(fsmnDir("good")));
    // 70 s: speech crosses both chunk boundaries (about 30.5 s and 61 s).
    const std::vector<std::pair<int, int>> speech{{2900, 3300}, {5000, 6200}, {6250, 6400}};
    const auto segments = vad.detect(audio(7000, speech));
    EXPECT_EQ(segments, FsmnVadManager::decide(frames(7000, speech)));
    EXPECT_EQ(segments.size(), 2u);
}

TEST(FsmnVadModel, LoadsSourcePackagesAndNamesMissingModels) {
    FsmnVadManager vad(FsmnVadModels::load(fsmnDir("package")));
    EXPECT_EQ(vad.detect(audio(300, {{0, 300}})), (std::vector<FsmnVadSegment>{{0, 3000}}));
    EXPECT_TRUE(FsmnVadModels::modelsExist(fsmnDir("good")));
    EXPECT_FALSE(FsmnVadModels::modelsExist(fsmnDir("package")));
    expectProcessingFailed([] { FsmnVadModels::load(fsmnDir("absent")); },
                           "FSMN-VAD model not found: FsmnVadPreprocessor");
}

TEST(FsmnVadModel, BadModelOutputsAreRefused) {
    const auto run = [](const char* variant, int frameCount) {
        return [=] { FsmnVadManager(FsmnVadModels::load(fsmnDir(variant))).detect(audio(frameCount, {})); };
    };
    // A model whose output comes under another name is refused when the models load.
    expectProcessingFailed([] { FsmnVadModels::load(fsmnDir("nofeatures")); },
                           "FSMN-VAD preprocessor (FsmnVadPreprocessor.mlmodelc): output \"features\" is missing");
    expectProcessingFailed([] { FsmnVadModels::load(fsmnDir("noscores")); },
                           "FSMN-VAD scorer (FsmnVad.mlmodelc): output \"scores\" is missing");
    // Scores for 8 frames cannot cover 100 feature frames.
    expectProcessingFailed(run("shortscores", 100), "FSMN-VAD scorer produced `scores` of shape [1, 8, 2]");
    // Twice the frames per sample: a full chunk exceeds the largest bucket and is refused, not truncated.
    expectProcessingFailed(run("dense", 4000), "more than the largest bucket of 3072");
}
