// The log-mel frames of a LuxTTS voice prompt.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>

#include "LuxTtsTestSupport.hpp"
#include "tts/luxtts/LuxTtsMelExtractor.hpp"

using namespace vocalith;

TEST(LuxTtsMelExtractor, FrameCountRoundsToTheNearestHop) {
    const LuxTtsMelExtractor extractor;
    for (const auto& [n, frames] : std::vector<std::pair<std::int64_t, std::int64_t>>{
             {0, 0}, {127, 0}, {128, 1}, {383, 1}, {384, 2}, {120000, 469}}) {
        EXPECT_EQ(LuxTtsMelExtractor::frameCount(n), frames) << n;
        const auto mel = extractor.extract(std::vector<float>(static_cast<std::size_t>(n), 0.25f));
        EXPECT_EQ(static_cast<std::int64_t>(mel.size()), frames) << n;
        for (const auto& frame : mel) ASSERT_EQ(frame.size(), 100u);
    }
}

TEST(LuxTtsMelExtractor, WindowAndFilterbank) {
    const LuxTtsMelExtractor extractor;
    const auto& w = extractor.hannWindow();
    ASSERT_EQ(w.size(), 1024u);
    EXPECT_EQ(w[0], 0.0f);
    EXPECT_NEAR(w[512], 1.0f, 1e-6);
    EXPECT_NEAR(w[256], 0.5f, 1e-6);
    EXPECT_NEAR(w[1], w[1023], 1e-6);  // periodic: w[i] = w[N - i]
    const auto& bank = extractor.melFilterbankFlat();
    ASSERT_EQ(bank.size(), 100u * 513u);
    EXPECT_EQ(bank[0], 0.0f);  // the first filter starts at 0 Hz
    for (float weight : bank) ASSERT_TRUE(weight >= 0.0f && weight <= 1.0f);
    for (int i = 0; i < 100; ++i) {
        float peak = 0;
        for (int k = 0; k < 513; ++k) peak = std::max(peak, bank[static_cast<std::size_t>(i * 513 + k)]);
        EXPECT_GT(peak, 0.0f) << "filter " << i << " is empty";
    }
    // The last filter ends at the Nyquist bin.
    EXPECT_NEAR(bank[99 * 513 + 512], 0.0f, 1e-9);
    // Two extractors share one set of tables.
    EXPECT_EQ(&LuxTtsMelExtractor().melFilterbankFlat(), &bank);
}

TEST(LuxTtsMelExtractor, MirrorPaddingWithoutTheEdgeSample) {
    std::vector<float> audio(200);
    for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<float>(i);
    const auto padded = LuxTtsMelExtractor::reflectPadded(audio);
    ASSERT_EQ(padded.size(), 1224u);
    for (std::size_t j = 0; j < 314; ++j) ASSERT_EQ(padded[j], 199.0f) << j;
    for (std::size_t j = 314; j < 512; ++j) ASSERT_EQ(padded[j], static_cast<float>(512 - j)) << j;
    for (std::size_t i = 0; i < 200; ++i) ASSERT_EQ(padded[512 + i], audio[i]);
    for (std::size_t j = 0; j < 198; ++j) ASSERT_EQ(padded[712 + j], static_cast<float>(198 - j)) << j;
    for (std::size_t j = 1224 - 314; j < 1224; ++j) ASSERT_EQ(padded[j], 0.0f) << j;
    std::vector<float> longer(1000);
    for (std::size_t i = 0; i < longer.size(); ++i) longer[i] = static_cast<float>(i);
    const auto exact = LuxTtsMelExtractor::reflectPadded(longer);
    EXPECT_EQ(exact[0], 512.0f);
    EXPECT_EQ(exact[511], 1.0f);
    EXPECT_EQ(exact[1512], 998.0f);
    EXPECT_EQ(exact[2023], 487.0f);
}

TEST(LuxTtsMelExtractor, FramesMatchADirectComputation) {
    EXPECT_NEAR(std::log(1e-7f), -16.118095f, 1e-5);
    const LuxTtsMelExtractor extractor;
    for (const auto& frame : extractor.extract(std::vector<float>(1000, 0.0f)))
        for (float v : frame) ASSERT_FLOAT_EQ(v, std::log(1e-7f));

    const std::vector<float> audio = luxtts_test::tone(0.1, 0.2, 1000.0);  // 2400 samples
    const auto mel = extractor.extract(audio);
    ASSERT_EQ(mel.size(), 9u);
    const auto padded = LuxTtsMelExtractor::reflectPadded(audio);
    const auto& w = extractor.hannWindow();
    const auto& bank = extractor.melFilterbankFlat();
    for (std::size_t k : {std::size_t{0}, std::size_t{4}, std::size_t{8}}) {
        std::vector<double> magnitude(513);
        for (std::size_t b = 0; b < 513; ++b) {
            std::complex<double> sum = 0;
            for (std::size_t i = 0; i < 1024; ++i)
                sum += static_cast<double>(padded[k * 256 + i]) * w[i] * std::polar(1.0, -2 * M_PI * b * i / 1024.0);
            magnitude[b] = std::abs(sum);
        }
        std::vector<double> energy(100, 0.0);
        for (std::size_t m = 0; m < 100; ++m)
            for (std::size_t b = 0; b < 513; ++b) energy[m] += bank[m * 513 + b] * magnitude[b];
        const double peak = *std::max_element(energy.begin(), energy.end());
        for (std::size_t m = 0; m < 100; ++m) {
            // Loud bands agree in the log; quiet ones (leakage) within the single-precision DFT's noise.
            EXPECT_NEAR(std::exp(mel[k][m]), std::max(energy[m], 1e-7), 1e-5 * peak) << "frame " << k << " band " << m;
            if (energy[m] > 1e-2 * peak) {
                EXPECT_NEAR(mel[k][m], std::log(energy[m]), 1e-3);
            }
        }
    }
    // A 1 kHz tone is loudest in the band around 1 kHz, not at the ends.
    const auto& middle = mel[4];
    const auto loudest = std::max_element(middle.begin(), middle.end()) - middle.begin();
    EXPECT_GT(loudest, 10);
    EXPECT_LT(loudest, 40);
}
