#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "tts/SplitMix64.hpp"
#include "tts/chatterbox/ChatterboxSynthesizer.hpp"

namespace vocalith {
namespace {

std::vector<float> logsOf(const std::vector<float>& p) {
    std::vector<float> l;
    for (float x : p) l.push_back(std::log(x));
    return l;
}

std::set<int> drawnOver(const std::vector<float>& logits, float minP, float topP, int seeds = 2000) {
    std::set<int> seen;
    for (int s = 0; s < seeds; ++s) {
        SplitMix64 rng(static_cast<std::uint64_t>(s));
        auto l = logits;
        seen.insert(ChatterboxSynthesizer::sample(l, {}, 1.0f, 1.0f, minP, topP, rng));
    }
    return seen;
}

TEST(ChatterboxSamplerTest, GeneratorFollowsSplitMix64) {
    SplitMix64 rng(0);
    EXPECT_EQ(rng.next(), 0xE220A8397B1DCDAFull);
    SplitMix64 a(42), b(42);
    EXPECT_EQ(a.nextGaussian(), b.nextGaussian());
    EXPECT_EQ(a.state, b.state);
    const double u = SplitMix64(5).nextUniform();
    EXPECT_GE(u, 0.0);
    EXPECT_LT(u, 1.0);
}

TEST(ChatterboxSamplerTest, PenaltyAndTemperatureEditTheLogits) {
    SplitMix64 rng(1);
    std::vector<float> logits{2, -2, 0, 1};
    ChatterboxSynthesizer::sample(logits, {0, 1, 2, 2}, 1.0f, 2.0f, 0.0f, 1.0f, rng);
    EXPECT_EQ(logits, (std::vector<float>{1, -4, 0, 1}));
    logits = {1, 2};
    ChatterboxSynthesizer::sample(logits, {}, 0.0f, 1.0f, 0.0f, 1.0f, rng);  // temperature 0 acts as 1e-6
    EXPECT_FLOAT_EQ(logits[1], 2e6f);
    for (int s = 0; s < 50; ++s) {
        SplitMix64 r(static_cast<std::uint64_t>(s));
        std::vector<float> l{1, 2};
        EXPECT_EQ(ChatterboxSynthesizer::sample(l, {}, 0.0f, 1.0f, 0.0f, 1.0f, r), 1);
    }
}

TEST(ChatterboxSamplerTest, MinPAndTopPCutTheTail) {
    const auto probs = logsOf({0.5f, 0.3f, 0.02f, 0.18f});
    EXPECT_EQ(drawnOver(probs, 0.0f, 1.0f), (std::set<int>{0, 1, 2, 3}));
    EXPECT_EQ(drawnOver(probs, 0.05f, 1.0f), (std::set<int>{0, 1, 3}));  // 0.02 < 0.5 x 0.05
    EXPECT_EQ(drawnOver(probs, 0.0f, 0.6f), (std::set<int>{0, 1}));      // 0.5 + 0.3 reaches 0.6
}

TEST(ChatterboxSamplerTest, DrawAlwaysAdvancesAndFallsBack) {
    SplitMix64 rng(3);
    std::vector<float> none;
    EXPECT_EQ(ChatterboxSynthesizer::sample(none, {}, 0.8f, 2.0f, 0.05f, 0.9f, rng), 0);
    EXPECT_NE(rng.state, 3u);
    std::vector<float> one{5};
    EXPECT_EQ(ChatterboxSynthesizer::sample(one, {0}, 0.8f, 2.0f, 0.05f, 1.0f, rng), 0);
}

TEST(ChatterboxSamplerTest, VocoderOutputIsCutSilencedAndFadedIn) {
    std::vector<float> shortAudio(400, 1.0f);
    ChatterboxSynthesizer::finishAudio(shortAudio, 10);
    EXPECT_EQ(shortAudio, std::vector<float>(400, 0.0f));

    std::vector<float> partial(700, 1.0f);
    ChatterboxSynthesizer::finishAudio(partial, 10);
    ASSERT_EQ(partial.size(), 700u);
    EXPECT_EQ(partial[479], 0.0f);
    EXPECT_NEAR(partial[480], 0.0f, 1e-6);
    EXPECT_GT(partial[699], partial[600]);
    EXPECT_LT(partial[699], 1.0f);

    std::vector<float> longAudio(480000, 1.0f);
    ChatterboxSynthesizer::finishAudio(longAudio, 3);  // 2 x S frames for S speech tokens: 1440 samples
    ASSERT_EQ(longAudio.size(), 1440u);
    EXPECT_NEAR(longAudio[959], 1.0f, 1e-6);
    EXPECT_EQ(longAudio[960], 1.0f);
}

}  // namespace
}  // namespace vocalith
