#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

#include "nemotron/NemotronMelExtractor.hpp"
#include "runtime/AudioMelSpectrogram.hpp"

using namespace vocalith;

namespace {

std::vector<float> noiseAndTone(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, 0.05);
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = float(0.3 * std::sin(2 * std::numbers::pi * 700.0 * double(i) / 16000.0) + noise(rng));
    return v;
}

// The front end from its definition, in double precision: pre-emphasis from a zero previous
// sample, 256 zero samples each side, a symmetric 400-sample Hann window centred in 512 points,
// a direct DFT, the filterbank, log(energy + 2^-24).
std::vector<std::vector<double>> reference(const std::vector<float>& audio, int nMels) {
    const std::size_t n = audio.size(), pad = 256, S = n + 2 * pad;
    std::vector<double> x(S, 0.0);
    for (std::size_t i = 0; i < n; ++i) x[pad + i] = double(audio[i]) - 0.97 * (i == 0 ? 0.0 : double(audio[i - 1]));
    const auto bank = AudioMelSpectrogram::createMelFilterbank(512, nMels, 16000, 0.0f, 8000.0f);
    const std::size_t frames = (S - 400) / 160 + 1;
    std::vector<std::vector<double>> out;
    for (std::size_t t = 0; t < frames; ++t) {
        std::vector<double> frame(512, 0.0);
        for (std::size_t k = 0; k < 400; ++k) {
            const std::size_t at = t * 160 + 56 + k;
            const double w = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(k) / 399.0);
            if (at < S) frame[56 + k] = x[at] * w;
        }
        std::vector<double> bands(std::size_t(nMels), 0.0);
        for (std::size_t bin = 0; bin <= 256; ++bin) {
            double re = 0, im = 0;
            for (std::size_t j = 0; j < 512; ++j) {
                const double a = -2.0 * std::numbers::pi * double(bin * j % 512) / 512.0;
                re += frame[j] * std::cos(a);
                im += frame[j] * std::sin(a);
            }
            for (std::size_t m = 0; m < bands.size(); ++m) bands[m] += double(bank[m][bin]) * (re * re + im * im);
        }
        for (auto& b : bands) b = std::log(b + 5.9604644775390625e-8);
        out.push_back(bands);
    }
    return out;
}

}  // namespace

TEST(NemotronMelExtractor, MatchesTheFloat64DefinitionMelMajor) {
    const auto extractor = NemotronMelExtractor::make(32);
    EXPECT_EQ(extractor.nMels, 32);
    EXPECT_EQ(extractor.hopLength, 160);
    const auto audio = noiseAndTone(3200, 11);
    const auto expected = reference(audio, 32);
    const auto mel = extractor.melSpectrogram(audio);
    ASSERT_EQ(mel->shape(), (platform::coreml::Shape{1, 32, std::int64_t(expected.size())}));
    ASSERT_EQ(expected.size(), 21u);  // (3200 + 112) / 160 + 1
    double worst = 0;
    for (std::size_t t = 0; t < expected.size(); ++t)
        for (std::size_t m = 0; m < 32; ++m)
            worst = std::max(worst, std::fabs(mel->value(std::int64_t(m * expected.size() + t)) - expected[t][m]));
    EXPECT_LT(worst, 1e-3);
}

TEST(NemotronMelExtractor, FrameCountsEmptyInputAndNoCarriedState) {
    const auto extractor = NemotronMelExtractor::make(16);
    const auto empty = extractor.melSpectrogram({});
    EXPECT_EQ(empty->shape(), (platform::coreml::Shape{1, 16, 1}));
    for (float v : empty->floatValues()) EXPECT_EQ(v, 0.0f);
    struct Row {
        std::size_t samples;
        std::int64_t frames;
    };
    for (const Row& r : {Row{1, 1}, Row{47, 1}, Row{48, 2}, Row{208, 3}, Row{17920, 113}, Row{8960, 57}}) {
        EXPECT_EQ(extractor.melSpectrogram(noiseAndTone(r.samples, 2))->shape()[2], r.frames) << r.samples;
    }
    const auto audio = noiseAndTone(4000, 5);
    const auto first = extractor.melSpectrogram(audio)->floatValues();
    extractor.melSpectrogram(noiseAndTone(999, 9));
    EXPECT_EQ(extractor.melSpectrogram(audio)->floatValues(), first);
}
