// The Nano sampler: temperature, top-k, top-p and repetition penalty on the logits, then one
// seeded draw.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tts/chatterbox/ChatterboxNanoSynthesizer.hpp"

namespace vocalith {
namespace {

constexpr float inf = std::numeric_limits<float>::infinity();
using Logits = std::vector<float>;

// The filters alone: the drawn index is checked elsewhere.
Logits filtered(Logits logits, float temperature, std::int64_t topK, float topP, float penalty,
                const std::vector<std::int64_t>& history = {6561}) {
    SplitMix64 rng(1);
    ChatterboxNanoSynthesizer::sample(logits, history, temperature, topK, topP, penalty, rng);
    return logits;
}

TEST(ChatterboxNanoSampler, TemperatureScalesOnlyForPositiveValuesOtherThanOne) {
    EXPECT_EQ(filtered({1, -2}, 0.5f, 0, 1, 1), (Logits{2, -4}));
    for (float t : {1.0f, 0.0f, -1.0f, std::nanf("")}) EXPECT_EQ(filtered({1, -2}, t, 0, 1, 1), (Logits{1, -2})) << t;
}

TEST(ChatterboxNanoSampler, TopKKeepsTiesAndNeverMasksNaN) {
    EXPECT_EQ(filtered({3, 1, 2, 2, 0}, 1, 3, 1, 1), (Logits{3, -inf, 2, 2, -inf}));
    EXPECT_EQ(filtered({5, 1, 5}, 1, 1, 1, 1), (Logits{5, -inf, 5}));
    EXPECT_EQ(filtered({5, 1, 4}, 1, 1, 1, 1), (Logits{5, -inf, -inf}));
    for (std::int64_t k : {0, -1, 3, 7}) EXPECT_EQ(filtered({5, 1, 4}, 1, k, 1, 1), (Logits{5, 1, 4})) << k;
    const Logits withNaN = filtered({std::nanf(""), 1, 2}, 1, 1, 1, 1);
    EXPECT_TRUE(std::isnan(withNaN[0]));
    EXPECT_EQ(withNaN[1], -inf);
    EXPECT_EQ(withNaN[2], 2);
}

TEST(ChatterboxNanoSampler, TopPKeepsTheSmallestHeadThatReachesIt) {
    // Probabilities 0.1, 0.3, 0.6.
    const Logits logits{0, std::log(3.0f), std::log(6.0f)};
    EXPECT_EQ(filtered(logits, 1, 0, 0.8f, 1), (Logits{-inf, logits[1], logits[2]}));
    EXPECT_EQ(filtered(logits, 1, 0, 0.5f, 1), (Logits{-inf, -inf, logits[2]}));
    EXPECT_EQ(filtered(logits, 1, 0, 1.0f, 1), logits);
    // Equal weights keep index order: the first of two reaches one half.
    EXPECT_EQ(filtered({1, 1}, 1, 0, 0.5f, 1), (Logits{1, -inf}));
}

TEST(ChatterboxNanoSampler, PenaltyActsOncePerDistinctFiniteHistoryId) {
    EXPECT_EQ(filtered({2, -2, 3, -inf}, 1, 0, 1, 2, {0, 1, 1, 3}), (Logits{1, -4, 3, -inf}));
    EXPECT_EQ(filtered({2, -2}, 1, 0, 1, 1, {0, 1}), (Logits{2, -2}));
    // The start-token history of the first draw is penalised like any other id.
    Logits wide(6563, 0.0f);
    wide[6561] = 4;
    EXPECT_EQ(filtered(wide, 1, 0, 1, 2)[6561], 2);
}

TEST(ChatterboxNanoSampler, DrawWalksTheWeightsWithOneUniform) {
    for (std::uint64_t seed : {1u, 2u, 3u, 99u}) {
        SplitMix64 rng(seed), twin(seed);
        Logits logits(4, 0.0f);
        const auto token = ChatterboxNanoSynthesizer::sample(logits, {6561}, 1, 0, 1, 1, rng);
        const float target = 4 * twin.nextUniformFloat();
        EXPECT_EQ(token, std::max<std::int64_t>(0, static_cast<std::int64_t>(std::ceil(target)) - 1)) << seed;
        EXPECT_EQ(rng.state, twin.state);
    }
    // Masked tokens are never drawn; with nothing left, and with no logits, the draw is 0.
    for (std::uint64_t seed = 0; seed < 20; ++seed) {
        SplitMix64 rng(seed);
        Logits logits{-inf, 0, -inf, 0};
        const auto token = ChatterboxNanoSynthesizer::sample(logits, {6561}, 1, 0, 1, 1, rng);
        EXPECT_TRUE(token == 1 || token == 3) << token;
    }
    SplitMix64 rng(5), twin(5);
    Logits none;
    EXPECT_EQ(ChatterboxNanoSynthesizer::sample(none, {6561}, 1, 0, 1, 1, rng), 0);
    Logits masked{-inf, -inf};
    EXPECT_EQ(ChatterboxNanoSynthesizer::sample(masked, {6561}, 1, 0, 1, 1, rng), 0);
    twin.next();
    twin.next();
    EXPECT_EQ(rng.state, twin.state);
}

}  // namespace
}  // namespace vocalith
