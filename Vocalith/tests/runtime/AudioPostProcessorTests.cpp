#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "runtime/AudioPostProcessor.hpp"

using vocalith::AudioPostProcessor;

namespace {
// Steady-state amplitude of a filter at `hz`: run a long sine through and measure the tail's peak.
float gainAt(void (*filter)(std::vector<float>&), double hz, double rate) {
    std::vector<float> x(24000);
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = float(std::cos(2 * std::numbers::pi * hz * double(i) / rate));
    filter(x);
    float peak = 0;
    for (std::size_t i = x.size() - 2400; i < x.size(); ++i) peak = std::max(peak, std::fabs(x[i]));
    return peak;
}
}  // namespace

TEST(AudioPostProcessor, FirstOrderFiltersAtTwentyFourKilohertz) {
    // Constant input: sample 0 passes, the high-pass output is 0 afterwards.
    std::vector<float> ones(50, 1.0f);
    AudioPostProcessor::removeRumble(ones, 24000, 80);
    EXPECT_EQ(ones[0], 1.0f);
    for (std::size_t i = 1; i < ones.size(); ++i) EXPECT_EQ(ones[i], 0.0f);

    // A step from 0 to 1 shows each filter's alpha in its first output.
    std::vector<float> step{0.0f, 1.0f, 1.0f};
    AudioPostProcessor::removeRumble(step, 24000, 80);
    EXPECT_FLOAT_EQ(step[1], 0.9794857f);
    EXPECT_FLOAT_EQ(step[2], 0.9794857f * 0.9794857f);
    std::vector<float> smooth{0.0f, 1.0f};
    AudioPostProcessor::smoothHighFrequencies(smooth, 24000, 10000);
    EXPECT_FLOAT_EQ(smooth[1], 0.7236037f);

    std::vector<float> one{0.7f};
    AudioPostProcessor::removeRumble(one, 24000, 80);
    AudioPostProcessor::smoothHighFrequencies(one, 24000, 10000);
    AudioPostProcessor::deEss(one, 24000, 6000, -3);
    EXPECT_EQ(one, std::vector<float>{0.7f});
    std::vector<float> two{0.7f, -0.2f};
    AudioPostProcessor::deEss(two, 24000, 6000, -3);
    EXPECT_EQ(two, (std::vector<float>{0.7f, -0.2f}));
}

TEST(AudioPostProcessor, DeEsserIsAHighShelfOfTheGivenReduction) {
    // The impulse response begins with the normalised coefficients: y0 = b0, y1 = b1 - a1 b0,
    // y2 = b2 - a1 y1 - a2 b0.
    const double b0 = 0.8413951, b1 = 0.0850316, b2 = 0.1458188, a1 = -0.1010604, a2 = 0.1733059;
    std::vector<float> impulse(8, 0.0f);
    impulse[0] = 1.0f;
    AudioPostProcessor::deEss(impulse, 24000, 6000, -3);
    EXPECT_NEAR(impulse[0], b0, 1e-6);
    const double y1 = b1 - a1 * b0;
    EXPECT_NEAR(impulse[1], y1, 1e-6);
    EXPECT_NEAR(impulse[2], b2 - a1 * y1 - a2 * b0, 1e-6);

    auto shelf = [](std::vector<float>& x) { AudioPostProcessor::deEss(x, 24000, 6000, -3); };
    EXPECT_NEAR(gainAt(shelf, 0, 24000), 1.0f, 1e-3f);
    EXPECT_NEAR(gainAt(shelf, 12000, 24000), 0.708f, 2e-3f);
}

TEST(AudioPostProcessor, ChainRunsDeEssingOnlyForNegativeAmounts) {
    std::vector<float> input(2000);
    for (std::size_t i = 0; i < input.size(); ++i) input[i] = float(std::sin(double(i) * 2.9));  // mostly high frequency
    auto rumbleOnly = input;
    AudioPostProcessor::removeRumble(rumbleOnly, 24000, 80);
    for (float amount : {0.0f, 2.0f}) {
        auto x = input;
        AudioPostProcessor::applyTtsPostProcessing(x, 24000, amount, false);
        EXPECT_EQ(x, rumbleOnly) << amount;
    }
    auto deessed = rumbleOnly;
    AudioPostProcessor::deEss(deessed, 24000, 6000, -3);
    auto chain = input;
    AudioPostProcessor::applyTtsPostProcessing(chain, 24000, -3, false);
    EXPECT_EQ(chain, deessed);
    auto smoothed = deessed;
    AudioPostProcessor::smoothHighFrequencies(smoothed, 24000, 10000);
    chain = input;
    AudioPostProcessor::applyTtsPostProcessing(chain, 24000, -3, true);
    EXPECT_EQ(chain, smoothed);
}
