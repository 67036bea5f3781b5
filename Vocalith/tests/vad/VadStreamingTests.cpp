#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <vector>

#include "VadTestSupport.hpp"
#include "vad/VadStreaming.hpp"

using namespace vocalith;
using Kind = VadStreamEvent::Kind;

namespace {

struct Step {
    float level;
    int length;
    std::optional<Kind> kind;
    std::int64_t sampleIndex;
};

// Feeds constant chunks through the detector; each chunk scores exactly its level.
void runSteps(VadManager& vad, const std::vector<Step>& steps) {
    VadStreamState state = vad.makeStreamState();
    std::int64_t processed = 0;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const auto& s = steps[i];
        auto r = vad.processStreamingChunk(std::vector<float>(static_cast<std::size_t>(s.length), s.level), state);
        processed += s.length;
        EXPECT_FLOAT_EQ(r.probability, std::min(s.level, 1.0f)) << "step " << i;
        EXPECT_EQ(r.state.processedSamples, processed) << "step " << i;
        ASSERT_EQ(r.event.has_value(), s.kind.has_value()) << "step " << i;
        if (r.event) {
            EXPECT_EQ(r.event->kind, *s.kind) << "step " << i;
            EXPECT_EQ(r.event->sampleIndex, s.sampleIndex) << "step " << i;
            EXPECT_FALSE(r.event->time.has_value());
        }
        state = r.state;
    }
}

}  // namespace

TEST(VadStreaming, StartAndEndPositions) {
    auto vad = vadtest::makeVad();
    const float n = VadSegmentationConfig{}.effectiveNegativeThreshold(0.85f);
    const std::vector<std::vector<Step>> scenarios{
        // First chunk speech: start floored at 0. The fourth chunk below N ends it, P after the
        // start of the first silent chunk; chunks between the thresholds keep the silence running.
        {{0.9f, 4096, Kind::speechStart, 0}, {0.9f, 4096, {}, 0}, {0.1f, 4096, {}, 0}, {0.8f, 4096, {}, 0},
         {0.8f, 4096, {}, 0}, {0.1f, 4096, Kind::speechEnd, 8192 + 1600}},
        // A start P before its chunk; speech back before Q clears the silence.
        {{0.0f, 4096, {}, 0}, {0.0f, 4096, {}, 0}, {0.85f, 4096, Kind::speechStart, 8192 - 1600},
         {0.1f, 4096, {}, 0}, {0.1f, 4096, {}, 0}, {0.9f, 4096, {}, 0}, {0.1f, 4096, {}, 0},
         {0.1f, 4096, {}, 0}, {0.1f, 4096, {}, 0}, {0.1f, 4096, Kind::speechEnd, 24576 + 1600}},
        // Exactly N is not silence.
        {{0.9f, 4096, Kind::speechStart, 0}, {n, 4096, {}, 0}, {n, 4096, {}, 0}, {n, 4096, {}, 0},
         {n, 4096, {}, 0}, {n, 4096, {}, 0}},
        // A long chunk counts whole in the positions, though the model saw 4096 samples of it.
        {{0.0f, 4096, {}, 0}, {0.9f, 8000, Kind::speechStart, 12096 - 1600 - 8000}},
    };
    for (const auto& steps : scenarios) runSteps(*vad, steps);
}

TEST(VadStreaming, EventTimesInSeconds) {
    EXPECT_DOUBLE_EQ(vadEventTime(12345, 2), 0.77);
    EXPECT_DOUBLE_EQ(vadEventTime(8000, 2), 0.5);
    EXPECT_DOUBLE_EQ(vadEventTime(12345, 0), 1.0);
    EXPECT_DOUBLE_EQ(vadEventTime(12345, 3), 0.772);
    EXPECT_DOUBLE_EQ(vadEventTime(200, 2), 0.01);  // 0.0125 -> 0.01; 0.125 rounds half away
    EXPECT_DOUBLE_EQ(vadEventTime(2000, 2), 0.13);

    auto vad = vadtest::makeVad();
    auto state = VadStreamState::initial();
    state.processedSamples = 12345 + 1600;
    auto r = vad->processStreamingChunk(std::vector<float>(4096, 0.9f), state, {}, true, 2);
    ASSERT_TRUE(r.event.has_value());
    EXPECT_EQ(r.event->sampleIndex, 12345 + 1600 + 4096 - 1600 - 4096);
    EXPECT_TRUE(r.event->isStart());
    EXPECT_FALSE(r.event->isEnd());
    ASSERT_TRUE(r.event->time.has_value());
    EXPECT_DOUBLE_EQ(*r.event->time, 0.77);
}

TEST(VadStreaming, ModelStateTravelsWithTheStream) {
    auto vad = vadtest::makeVad();
    auto a = vad->makeStreamState();
    auto b = vad->makeStreamState();
    EXPECT_EQ(a, VadStreamState::initial());
    for (int i = 0; i < 3; ++i) a = vad->processStreamingChunk(std::vector<float>(4096, 0.2f), a).state;
    b = vad->processStreamingChunk(std::vector<float>(4096, 0.2f), b).state;
    // Two streams on one detector keep their own recurrent state.
    EXPECT_FLOAT_EQ(a.modelState.hiddenState[0], 3.0f);
    EXPECT_FLOAT_EQ(b.modelState.hiddenState[0], 1.0f);
    for (float v : a.modelState.context) EXPECT_FLOAT_EQ(v, 0.2f);
}

TEST(VadStreaming, ModelErrorsPassThrough) {
    auto vad = vadtest::makeVad(0.85f, "NoCellState.mlmodelc");
    testing::internal::CaptureStderr();
    EXPECT_THROW(vad->processStreamingChunk(std::vector<float>(4096, 0.9f), VadStreamState::initial()), VadError);
    testing::internal::GetCapturedStderr();
}

TEST(VadStreaming, StreamsOnSeveralThreadsShareOneDetector) {
    auto vad = vadtest::makeVad();
    // Each thread's stream has its own levels; run alone first for the expected events.
    auto levelsOf = [](int t) {
        std::vector<float> levels;
        for (int i = 0; i < 40; ++i) levels.push_back(((i / (3 + t)) % 2 == 0) ? 0.9f : 0.05f * static_cast<float>(t));
        return levels;
    };
    auto run = [&](int t) {
        std::vector<std::pair<int, std::int64_t>> events;
        auto state = vad->makeStreamState();
        for (float level : levelsOf(t)) {
            auto r = vad->processStreamingChunk(std::vector<float>(4096, level), state);
            if (r.event) events.emplace_back(static_cast<int>(r.event->kind), r.event->sampleIndex);
            state = r.state;
        }
        return std::make_pair(events, state.modelState.hiddenState[0]);
    };
    std::vector<decltype(run(0))> expected;
    for (int t = 0; t < 4; ++t) expected.push_back(run(t));
    std::vector<decltype(run(0))> got(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) threads.emplace_back([&, t] { got[t] = run(t); });
    for (auto& th : threads) th.join();
    for (int t = 0; t < 4; ++t) {
        EXPECT_EQ(got[t], expected[t]) << "thread " << t;
        EXPECT_FALSE(got[t].first.empty());
    }
}
