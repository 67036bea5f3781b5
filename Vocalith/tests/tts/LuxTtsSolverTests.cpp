// The LuxTTS frame-count estimate, duration alignment, time grid and anchor Euler update.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "LuxTtsTestSupport.hpp"
#include "runtime/DoubleText.hpp"
#include "tts/luxtts/LuxTtsSolver.hpp"

using namespace vocalith;
namespace S = LuxTtsSolver;

TEST(LuxTtsSolver, FeaturesLengthCarriesThePromptRateOver) {
    EXPECT_EQ(S::featuresLength(100, 20, 30, 1.0), 250);
    EXPECT_EQ(S::featuresLength(100, 20, 30, 2.0), 175);
    EXPECT_EQ(S::featuresLength(100, 20, 30, 0.7), 315);
    EXPECT_EQ(S::featuresLength(7, 3, 1, 1.0), 10);
    EXPECT_EQ(S::featuresLength(5, 100, 150, 1.0), 13);
    EXPECT_EQ(S::featuresLength(100, 20, 30, std::numeric_limits<double>::infinity()), 100);
}

TEST(LuxTtsSolver, AnEstimateBeyondTheIntegersIsRefusedNotConverted) {
    // The smallest positive float as speed: ~1e47 frames, which no integer holds.
    const double tiny = static_cast<double>(std::numeric_limits<float>::denorm_min());
    for (const double speed : {tiny, 1e-300, std::numeric_limits<double>::min()}) {
        try {
            S::featuresLength(469, 1, 254, speed);
            ADD_FAILURE() << speed;
        } catch (const LuxTtsError& e) {
            EXPECT_EQ(e.errorCase(), LuxTtsError::Case::inputTooLong);
            EXPECT_EQ(std::string(e.what()).rfind("LuxTTS input exceeds the fixed CoreML shape bucket: features length "
                                                  "estimate ", 0), 0u) << e.what();
            EXPECT_NE(std::string(e.what()).find(" frames is out of range (speed " + doubleText(speed) + ")"),
                      std::string::npos) << e.what();
        }
    }
    // Large but representable estimates still come back as numbers (the synthesizer refuses them).
    EXPECT_EQ(S::featuresLength(469, 1, 254, std::ldexp(1.0, -20)), 469 + 119126LL * (1LL << 20));
}

TEST(LuxTtsSolver, TimeGridIsShiftedTowardsTheNoise) {
    const auto shifted = S::timeSteps(4, 0.5);
    const std::vector<double> expected{0.0, 1.0 / 7.0, 1.0 / 3.0, 0.6, 1.0};
    ASSERT_EQ(shifted.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(shifted[i], expected[i], 1e-15);
    EXPECT_EQ(S::timeSteps(4, 1.0), (std::vector<double>{0.0, 0.25, 0.5, 0.75, 1.0}));
    EXPECT_EQ(S::timeSteps(1, 3.0), (std::vector<double>{0.0, 1.0}));
}

TEST(LuxTtsSolver, TokensShareFramesEquallyAndTheRestGoesToThePadSlot) {
    EXPECT_EQ(S::tokensIndex(3, 10), (std::vector<std::int64_t>{0, 0, 0, 1, 1, 1, 2, 2, 2, 3}));
    EXPECT_EQ(S::tokensIndex(4, 4), (std::vector<std::int64_t>{0, 1, 2, 3}));
    EXPECT_EQ(S::tokensIndex(2, 7), (std::vector<std::int64_t>{0, 0, 0, 1, 1, 1, 2}));
    luxtts_test::expectLuxError([] { S::tokensIndex(5, 4); }, LuxTtsError::Case::degenerateDuration,
                                LuxTtsError::degenerateDuration(4, 5).what());
    luxtts_test::expectLuxError([] { S::tokensIndex(250, 13); }, LuxTtsError::Case::degenerateDuration,
                                LuxTtsError::degenerateDuration(13, 250).what());
}

TEST(LuxTtsSolver, AnchorEulerUpdate) {
    EXPECT_EQ(S::anchorEulerUpdate({1.0}, {2.0}, 0.25, 0.5, false), (std::vector<double>{1.5}));
    EXPECT_EQ(S::anchorEulerUpdate({1.0}, {2.0}, 0.25, 0.5, true), (std::vector<double>{2.5}));
    // A constant velocity moves the state by v times the time covered, whatever the grid.
    const auto t = S::timeSteps(4, 0.5);
    std::vector<double> x{0.3, -1.2};
    const std::vector<double> v{2.0, -0.5};
    for (std::size_t k = 0; k < 4; ++k) x = S::anchorEulerUpdate(x, v, t[k], t[k + 1], k == 3);
    EXPECT_NEAR(x[0], 2.3, 1e-12);
    EXPECT_NEAR(x[1], -1.7, 1e-12);
    // A straight path from noise x0 to clean x1 (v = x1 - x0 everywhere) lands exactly on x1.
    const double x0 = -0.8, clean = 1.9;
    std::vector<double> state{x0};
    for (std::size_t k = 0; k < 4; ++k)
        state = S::anchorEulerUpdate(state, {clean - x0}, t[k], t[k + 1], k == 3);
    EXPECT_NEAR(state[0], clean, 1e-12);
}
