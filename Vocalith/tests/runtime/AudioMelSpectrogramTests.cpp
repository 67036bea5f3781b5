#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include "runtime/AudioMelSpectrogram.hpp"

using vocalith::AudioMelSpectrogram;
using PaddingMode = AudioMelSpectrogram::PaddingMode;
using LogFloorMode = AudioMelSpectrogram::LogFloorMode;

namespace {

struct Config {
    const char* name;
    int sampleRate, nMels, nFFT, hop, win;
    float preemph, floor;
    LogFloorMode mode;
    bool periodic;
};
const Config kStandard{"standard", 16000, 128, 512, 160, 400, 0.97f, 5.9604645e-8f, LogFloorMode::additive, false};
// The LS-EEND diarizer's kind of settings: 8 kHz, 23 bands, a 256-point transform.
const Config kDiarizer{"diarizer", 8000, 23, 256, 80, 200, 0.0f, 1e-10f, LogFloorMode::clamped, true};

AudioMelSpectrogram make(const Config& c, int padTo = 0) {
    return AudioMelSpectrogram(c.sampleRate, c.nMels, c.nFFT, c.hop, c.win, c.preemph, padTo, c.floor, c.mode, c.periodic);
}

std::vector<float> testSignal(std::size_t n, double rate, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, 0.05);
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = float(0.4 * std::sin(2 * std::numbers::pi * 440.0 * double(i) / rate) + noise(rng));
    return v;
}

// Log-mel frames computed straight from the definition, in double precision: pre-emphasis, centre
// padding, the window centred in an nFFT frame, a direct DFT, the filterbank, the logarithm.
std::vector<std::vector<double>> reference(const AudioMelSpectrogram& mel, const Config& c, const std::vector<float>& audio,
                                           float last) {
    const std::size_t n = audio.size(), pad = std::size_t(c.nFFT / 2), S = n + 2 * pad;
    std::vector<double> x(S, 0.0);
    for (std::size_t i = 0; i < n; ++i) x[pad + i] = double(audio[i]) - double(c.preemph) * (i == 0 ? last : audio[i - 1]);
    const long frames = (long(S) - c.win) / c.hop + 1;
    const auto& w = mel.getHannWindow();
    const auto& bank = mel.getFilterbank();
    const std::size_t o = std::size_t((c.nFFT - c.win) / 2), bins = std::size_t(c.nFFT / 2 + 1);
    std::vector<std::vector<double>> out;
    for (long t = 0; t < frames; ++t) {
        std::vector<double> frame(std::size_t(c.nFFT), 0.0);
        for (std::size_t k = 0; k < std::size_t(c.win); ++k) {
            const std::size_t at = std::size_t(t) * std::size_t(c.hop) + o + k;
            if (at < S) frame[o + k] = x[at] * w[k];
        }
        std::vector<double> power(bins);
        for (std::size_t k = 0; k < bins; ++k) {
            double re = 0, im = 0;
            for (std::size_t j = 0; j < frame.size(); ++j) {
                const double a = -2.0 * std::numbers::pi * double(k * j % frame.size()) / double(frame.size());
                re += frame[j] * std::cos(a);
                im += frame[j] * std::sin(a);
            }
            power[k] = re * re + im * im;
        }
        std::vector<double> bands(std::size_t(c.nMels));
        for (std::size_t m = 0; m < bands.size(); ++m) {
            double e = 0;
            for (std::size_t k = 0; k < bins; ++k) e += double(bank[m][k]) * power[k];
            bands[m] = c.mode == LogFloorMode::additive ? std::log(e + c.floor) : (e <= c.floor ? std::log(double(c.floor)) : std::log(e));
        }
        out.push_back(bands);
    }
    return out;
}

}  // namespace

TEST(AudioMelSpectrogram, MatchesTheDirectDefinitionInBothLayouts) {
    for (const Config& c : {kStandard, kDiarizer}) {
        SCOPED_TRACE(c.name);
        auto mel = make(c);
        const auto audio = testSignal(std::size_t(c.sampleRate) / 2, c.sampleRate, 3);
        const float last = 0.3f;
        const auto expected = reference(mel, c, audio, last);
        const auto flat = mel.computeFlat(audio, last);
        const auto transposed = mel.computeFlatTransposed(audio, last);
        ASSERT_EQ(flat.melLength, int(expected.size()));
        ASSERT_EQ(transposed.melLength, int(expected.size()));
        EXPECT_EQ(flat.numFrames, flat.melLength);
        double worst = 0;
        for (std::size_t t = 0; t < expected.size(); ++t)
            for (std::size_t m = 0; m < std::size_t(c.nMels); ++m) {
                worst = std::max(worst, std::fabs(flat.mel[m * std::size_t(flat.numFrames) + t] - expected[t][m]));
                worst = std::max(worst, std::fabs(transposed.mel[t * std::size_t(c.nMels) + m] - expected[t][m]));
            }
        EXPECT_LT(worst, 1e-4);
    }
}

TEST(AudioMelSpectrogram, NestedFormWindowsFromTheFrameStartWithoutEmphasis) {
    auto mel = make(kStandard);
    const auto audio = testSignal(2000, 16000, 4);
    const auto nested = mel.compute(audio);
    ASSERT_EQ(nested.melLength, (2000 - 400) / 160 + 1);
    const auto& w = mel.getHannWindow();
    const auto& bank = mel.getFilterbank();
    double worst = 0;
    for (int t = 0; t < nested.melLength; ++t) {
        std::vector<double> power(257);
        for (std::size_t k = 0; k < 257; ++k) {
            double re = 0, im = 0;
            for (std::size_t j = 0; j < 400; ++j) {
                const double v = double(audio[std::size_t(t) * 160 + j]) * w[j];
                const double a = -2.0 * std::numbers::pi * double(k * j % 512) / 512.0;
                re += v * std::cos(a);
                im += v * std::sin(a);
            }
            power[k] = re * re + im * im;
        }
        for (std::size_t m = 0; m < 128; ++m) {
            double e = 0;
            for (std::size_t k = 0; k < 257; ++k) e += double(bank[m][k]) * power[k];
            worst = std::max(worst, std::fabs(nested.mel[0][m][std::size_t(t)] - std::log(e + 5.9604645e-8)));
        }
    }
    EXPECT_LT(worst, 1e-4);
}

TEST(AudioMelSpectrogram, FrameCountsPaddingAndEmptyInput) {
    auto mel = make(kStandard);
    const std::vector<float> second(16000, 0.0f);
    EXPECT_EQ(mel.computeFlat(second).melLength, 101);
    EXPECT_EQ(mel.computeFlatTransposed(second).melLength, 101);
    EXPECT_EQ(mel.computeFlatTransposed(second, 0, PaddingMode::prePadded).melLength, 97);
    EXPECT_EQ(mel.compute(second).melLength, 98);
    EXPECT_EQ(mel.compute(second).mel.size(), 1u);
    EXPECT_EQ(mel.compute(second).mel[0].size(), 128u);
    EXPECT_EQ(mel.compute(second).mel[0][0].size(), 98u);

    EXPECT_EQ(mel.computeFlatTransposed(std::vector<float>(400, 0.1f), 0, PaddingMode::prePadded).melLength, 1);
    const auto none = mel.computeFlatTransposed(std::vector<float>(300, 0.1f), 0, PaddingMode::prePadded);
    EXPECT_EQ(none.melLength, 0);
    EXPECT_EQ(none.numFrames, 1);
    EXPECT_EQ(none.mel, std::vector<float>(128, 0.0f));
    for (const auto& r : {mel.computeFlat(std::vector<float>{}), mel.computeFlatTransposed(std::vector<float>{})}) {
        EXPECT_EQ(r.melLength, 0);
        EXPECT_EQ(r.numFrames, 1);
        EXPECT_EQ(r.mel, std::vector<float>(128, 0.0f));
    }
    EXPECT_EQ(mel.compute({}).melLength, 0);
    EXPECT_TRUE(mel.compute({}).mel.empty());

    auto padded = make(kStandard, 8);
    const auto audio = testSignal(16000, 16000, 5);
    const auto flat = padded.computeFlat(audio);
    EXPECT_EQ(flat.melLength, 101);
    EXPECT_EQ(flat.numFrames, 104);
    const auto tr = padded.computeFlatTransposed(audio);
    EXPECT_EQ(tr.numFrames, 104);
    for (std::size_t m = 0; m < 128; ++m)
        for (std::size_t t = 101; t < 104; ++t) {
            EXPECT_EQ(flat.mel[m * 104 + t], 0.0f);
            EXPECT_EQ(tr.mel[t * 128 + m], 0.0f);
        }
    for (int p : {0, 1, -4}) EXPECT_EQ(make(kStandard, p).computeFlat(audio).numFrames, 101) << p;
}

TEST(AudioMelSpectrogram, SilenceAndFramesPastTheEndHoldTheFloor) {
    auto standard = make(kStandard);
    const float floorStd = std::log(5.9604645e-8f);
    EXPECT_NEAR(floorStd, -16.635532f, 1e-5f);
    for (float v : standard.computeFlat(std::vector<float>(8000, 0.0f)).mel) EXPECT_NEAR(v, floorStd, 1e-5f);
    auto diarizer = make(kDiarizer);
    for (float v : diarizer.computeFlatTransposed(std::vector<float>(4000, 0.0f)).mel) EXPECT_NEAR(v, -23.02585f, 1e-4f);

    // More frames than the audio gives: those wholly past the end hold the floor, one overlapping
    // the end holds what the window still covers; fewer frames compute only that many.
    const auto audio = testSignal(1600, 16000, 9);
    const auto natural = standard.computeFlatTransposed(audio);
    ASSERT_EQ(natural.melLength, 11);
    const auto more = standard.computeFlatTransposed(audio, 0, PaddingMode::center, 16);
    ASSERT_EQ(more.melLength, 16);
    for (std::size_t i = 0; i < 11 * 128; ++i) EXPECT_EQ(more.mel[i], natural.mel[i]);
    // The audio sits at padded indices 256 to 1855. Frame 11's window (from 11 * 160 + 56 = 1816)
    // still covers its end; frames 12 and 13 cover padding only, 14 and 15 start past the 2112
    // padded samples.
    EXPECT_GT(more.mel[11 * 128 + 10], floorStd + 1.0f);
    for (std::size_t t = 12; t < 16; ++t)
        for (std::size_t m = 0; m < 128; ++m) EXPECT_NEAR(more.mel[t * 128 + m], floorStd, 1e-5f);
    const auto fewer = standard.computeFlatTransposed(audio, 0, PaddingMode::center, 4);
    EXPECT_EQ(fewer.melLength, 4);
    for (std::size_t i = 0; i < 4 * 128; ++i) EXPECT_EQ(fewer.mel[i], natural.mel[i]);
}

TEST(AudioMelSpectrogram, LastSampleReachesOnlyTheFirstFrames) {
    auto mel = make(kStandard);
    const auto audio = testSignal(4000, 16000, 11);
    const auto a = mel.computeFlatTransposed(audio, 0.0f);
    const auto b = mel.computeFlatTransposed(audio, 0.9f);
    // Sample 0 sits at padded index 256: frames 0 and 1 (starts 56 and 216, 400 long) hold it.
    bool differs = false;
    for (std::size_t i = 0; i < 2 * 128; ++i) differs |= a.mel[i] != b.mel[i];
    EXPECT_TRUE(differs);
    for (std::size_t i = 2 * 128; i < a.mel.size(); ++i) ASSERT_EQ(a.mel[i], b.mel[i]) << i;

    auto flat = mel.computeFlat(audio, 0.9f);
    EXPECT_NE(flat.mel[0], mel.computeFlat(audio, 0.0f).mel[0]);

    auto noPre = make(kDiarizer);
    EXPECT_EQ(noPre.computeFlatTransposed(audio, 0.0f).mel, noPre.computeFlatTransposed(audio, 5.0f).mel);
}

TEST(AudioMelSpectrogram, WindowAndFilterbank) {
    const auto w = AudioMelSpectrogram::createHannWindow(400, false);
    EXPECT_EQ(w.front(), 0.0f);
    EXPECT_NEAR(w.back(), 0.0f, 1e-6f);
    const auto p = AudioMelSpectrogram::createHannWindow(400, true);
    EXPECT_EQ(p[0], 0.0f);
    EXPECT_NEAR(p[200], 1.0f, 1e-6f);
    EXPECT_TRUE(AudioMelSpectrogram::createHannWindow(0, true).empty());

    auto mel = make(kStandard);
    const auto& bank = mel.getFilterbank();
    ASSERT_EQ(bank.size(), 128u);
    ASSERT_EQ(bank[0].size(), 257u);
    EXPECT_EQ(mel.melFilterbankFlat().size(), 128u * 257u);
    EXPECT_EQ(mel.melFilterbankFlat()[5 * 257 + 17], bank[5][17]);
    // Band 0 runs from 0 to about 46.77 Hz with its peak near 23.38 Hz: bin 0 (0 Hz) is its left
    // edge, bin 1 (31.25 Hz) lies on its falling side.
    EXPECT_EQ(bank[0][0], 0.0f);
    const float height0 = 2.0f / 46.77f;
    EXPECT_NEAR(bank[0][1], height0 * (46.77f - 31.25f) / (46.77f - 23.38f), 2e-4f);
    EXPECT_EQ(bank[0][2], 0.0f);
    // The last band ends at the Nyquist bin (its edge rounds a hair above 8000 Hz).
    EXPECT_LT(bank[127][256], 1e-6f);
    EXPECT_GT(bank[127][255], 0.0f);
    EXPECT_EQ(mel.fMax(), 8000.0f);
    EXPECT_EQ(mel.padTo(), 1);
}

TEST(AudioMelSpectrogram, RefusesParametersItCannotCompute) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Bad {
        const char* what;
        Config config;
    };
    const Bad cases[] = {
        {"window longer than the transform", {"", 16000, 128, 512, 160, 600, 0.97f, 1e-8f, LogFloorMode::additive, false}},
        {"hop 0", {"", 16000, 128, 512, 0, 400, 0.97f, 1e-8f, LogFloorMode::additive, false}},
        {"negative hop", {"", 16000, 128, 512, -160, 400, 0.97f, 1e-8f, LogFloorMode::additive, false}},
        {"no mel bands", {"", 16000, 0, 512, 160, 400, 0.97f, 1e-8f, LogFloorMode::additive, false}},
        {"no transform bins", {"", 16000, 128, 0, 160, 0, 0.97f, 1e-8f, LogFloorMode::additive, true}},
        {"empty window", {"", 16000, 128, 512, 160, 0, 0.97f, 1e-8f, LogFloorMode::additive, true}},
        {"one-sample symmetric window", {"", 16000, 128, 512, 160, 1, 0.97f, 1e-8f, LogFloorMode::additive, false}},
        {"rate 0", {"", 0, 128, 512, 160, 400, 0.97f, 1e-8f, LogFloorMode::additive, false}},
        {"NaN pre-emphasis", {"", 16000, 128, 512, 160, 400, nan, 1e-8f, LogFloorMode::additive, false}},
        {"infinite floor", {"", 16000, 128, 512, 160, 400, 0.97f, inf, LogFloorMode::clamped, false}},
    };
    for (const auto& c : cases) EXPECT_THROW(make(c.config), AudioMelSpectrogram::InvalidParameters) << c.what;
    // The edges that can be computed stay allowed: a window as long as the transform, a
    // one-sample periodic window.
    EXPECT_EQ(make({"", 16000, 128, 512, 160, 512, 0.97f, 1e-8f, LogFloorMode::additive, false})
                  .computeFlat(testSignal(16000, 16000, 2)).melLength, 101);
    EXPECT_NO_THROW(make({"", 16000, 128, 512, 160, 1, 0.97f, 1e-8f, LogFloorMode::additive, true}));
}
