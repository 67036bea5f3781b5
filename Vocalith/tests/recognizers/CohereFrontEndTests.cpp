// Cohere constants and log-mel front end: the language table, special tokens, and the features
// against a direct DFT reference.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>

#include "recognizers/CohereAsrConfig.hpp"
#include "recognizers/CohereMelSpectrogram.hpp"

using namespace vocalith;
namespace cfg = CohereAsrConfig;

namespace {
CohereMelSpectrogram::Config config(float magPower = 2.0f, float preemph = 0.97f, int winLength = 400) {
    return {16000, winLength, 160, 128, 0.0f, 8000.0f, preemph, magPower, 5.9604645e-8f, 1e-5f};
}

std::vector<float> noise(std::size_t n, unsigned seed = 7) {
    std::vector<float> out(n);
    for (auto& v : out) {
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
    }
    return out;
}

// The same features computed plainly in double precision: direct DFT, the extractor's filterbank.
std::vector<std::vector<double>> reference(const CohereMelSpectrogram& mel, std::vector<float> x) {
    const auto& c = mel.config();
    const int n = mel.nFFT();
    if (c.preemph != 0.0f && x.size() >= 2)
        for (std::size_t i = x.size() - 1; i >= 1; --i) x[i] -= c.preemph * x[i - 1];
    std::vector<double> padded(x.size() + static_cast<std::size_t>(n), 0.0);
    for (std::size_t i = 0; i < x.size(); ++i) padded[static_cast<std::size_t>(n / 2) + i] = x[i];
    const std::size_t frames = (padded.size() - static_cast<std::size_t>(n)) / static_cast<std::size_t>(c.hopLength) + 1;
    const auto filter = CohereMelSpectrogram::slaneyMelFilter(c.sampleRate, n, c.nMels, c.fMin, c.fMax);
    std::vector<std::vector<double>> out(static_cast<std::size_t>(c.nMels), std::vector<double>(frames, 0.0));
    for (std::size_t t = 0; t < frames; ++t) {
        for (int k = 0; k <= n / 2; ++k) {
            std::complex<double> sum = 0;
            for (int i = 0; i < n; ++i)
                sum += padded[t * static_cast<std::size_t>(c.hopLength) + static_cast<std::size_t>(i)] *
                       mel.paddedWindow()[static_cast<std::size_t>(i)] *
                       std::polar(1.0, -2.0 * std::numbers::pi * k * i / n);
            const double power = std::pow(std::abs(sum), c.magPower);
            for (int m = 0; m < c.nMels; ++m)
                out[static_cast<std::size_t>(m)][t] += filter[static_cast<std::size_t>(m)][static_cast<std::size_t>(k)] * power;
        }
    }
    const std::size_t valid = x.size() / static_cast<std::size_t>(c.hopLength);
    for (auto& row : out) {
        for (double& v : row) v = std::log(c.logZeroGuard + v);
        double mean = 0, var = 0;
        for (std::size_t t = 0; t < valid; ++t) mean += row[t] / static_cast<double>(valid);
        for (std::size_t t = 0; t < valid; ++t) var += (row[t] - mean) * (row[t] - mean) / static_cast<double>(valid - 1);
        for (std::size_t t = 0; t < frames; ++t) row[t] = t < valid ? (row[t] - mean) / (std::sqrt(var) + c.cmvnEpsilon) : 0.0;
    }
    return out;
}
}  // namespace

TEST(CohereConstants, LanguagesAndSpecialTokens) {
    EXPECT_EQ(cfg::maxSamples, cfg::maxAudioSeconds * cfg::sampleRate);
    EXPECT_EQ(cfg::chunkHopSeconds(), 30);
    EXPECT_EQ(fromRawValue<cfg::Language>("en"), cfg::Language::english);
    for (const char* raw : {"EN", "english", "", "en "}) EXPECT_FALSE(fromRawValue<cfg::Language>(raw)) << raw;
    EXPECT_EQ(cfg::promptSequence(cfg::Language::german), (std::array<int, 10>{13764, 7, 4, 16, 76, 76, 5, 9, 11, 13}));
    struct Row {
        const char* raw;
        int token;
        const char* name;
    };
    const std::vector<Row> rows{{"en", 62, "English"},    {"fr", 69, "French"},     {"de", 76, "German"},
                                {"es", 169, "Spanish"},   {"it", 97, "Italian"},    {"pt", 149, "Portuguese"},
                                {"nl", 60, "Dutch"},      {"pl", 148, "Polish"},    {"el", 77, "Greek"},
                                {"ar", 28, "Arabic"},     {"ja", 98, "Japanese"},   {"zh", 50, "Chinese"},
                                {"vi", 194, "Vietnamese"}, {"ko", 110, "Korean"}};
    const auto& all = allCases<cfg::Language>;
    ASSERT_EQ(all.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rawValue(all[i]), rows[i].raw);
        EXPECT_EQ(cfg::tokenId(all[i]), rows[i].token) << rows[i].raw;
        EXPECT_EQ(cfg::englishName(all[i]), rows[i].name);
        EXPECT_EQ(cfg::promptSequence(all[i])[4], rows[i].token);
        EXPECT_EQ(cfg::promptSequence(all[i])[5], rows[i].token);
    }
    using namespace cfg::SpecialTokens;
    EXPECT_EQ((std::array<int, 12>{unkToken, noSpeechToken, padToken, eosToken, startToken, pnc, startOfContext, noitn,
                                   notimestamp, nodiarize, emoUndefined, wordBoundary}),
              (std::array<int, 12>{0, 1, 2, 3, 4, 5, 7, 9, 11, 13, 16, 13764}));
}

TEST(CohereMelSpectrogram, WindowFilterbankAndFrameCounts) {
    const CohereMelSpectrogram mel(config());
    EXPECT_EQ(mel.nFFT(), 512);
    const auto& w = mel.paddedWindow();
    ASSERT_EQ(w.size(), 512u);
    EXPECT_EQ(w[55], 0.0f);
    EXPECT_EQ(w[56], 0.0f);  // the Hann window starts and ends at zero
    EXPECT_GT(w[57], 0.0f);
    EXPECT_NEAR(w[56 + 199], 1.0f, 1e-4);
    EXPECT_NEAR(w[455], 0.0f, 1e-6);
    EXPECT_EQ(w[456], 0.0f);
    EXPECT_EQ(CohereMelSpectrogram(config(2, 0.97f, 512)).paddedWindow()[0], 0.0f);
    EXPECT_EQ(CohereMelSpectrogram(config(2, 0.97f, 1)).nFFT(), 1);
    EXPECT_EQ(CohereMelSpectrogram(config(2, 0.97f, 1)).paddedWindow(), (std::vector<float>{0.0f}));

    // Slaney rows integrate to one over frequency once a band spans several bins.
    const auto filter = CohereMelSpectrogram::slaneyMelFilter(16000, 512, 128, 0, 8000);
    ASSERT_EQ(filter.size(), 128u);
    ASSERT_EQ(filter[0].size(), 257u);
    for (std::size_t m : {60u, 100u, 127u}) {
        double area = 0;
        for (float v : filter[m]) area += v * (16000.0 / 512);
        EXPECT_NEAR(area, 1.0, 0.05) << m;
    }

    struct Case {
        std::size_t samples;
        std::size_t frames;
        int valid;
    };
    for (const auto& c : std::vector<Case>{{16000, 101, 100}, {320, 3, 2}, {159, 1, 0}, {0, 1, 0}}) {
        const auto out = mel.compute(noise(c.samples));
        ASSERT_EQ(out.mel.size(), 128u);
        EXPECT_EQ(out.mel[0].size(), c.frames) << c.samples;
        EXPECT_EQ(out.validFrames, c.valid) << c.samples;
        EXPECT_EQ(mel.validFrameCount(static_cast<long long>(c.samples)), c.valid);
        for (const auto& row : out.mel)
            for (std::size_t t = static_cast<std::size_t>(c.valid); t < row.size(); ++t) ASSERT_EQ(row[t], 0.0f);
    }
    EXPECT_EQ(mel.validFrameCount(-5), 0);
    EXPECT_THROW(CohereMelSpectrogram({16000, 400, 0, 128, 0, 8000, 0.97f, 2, 1e-6f, 1e-5f}), std::invalid_argument);
}

TEST(CohereMelSpectrogram, TwoValidFramesNormaliseToOppositeValues) {
    const auto out = CohereMelSpectrogram(config()).compute(noise(320));
    int differing = 0;
    for (const auto& row : out.mel) {
        EXPECT_NEAR(row[0], -row[1], 1e-5);
        EXPECT_EQ(row[2], 0.0f);
        if (std::abs(row[0]) > 0.1f) {
            ++differing;
            EXPECT_LT(std::abs(row[0]), 0.70711f);
            EXPECT_GT(std::abs(row[0]), 0.69f);
        }
    }
    EXPECT_GT(differing, 100);
}

TEST(CohereMelSpectrogram, MatchesTheDirectReference) {
    const auto audio = noise(4000);
    for (const auto& c : {config(2.0f), config(1.0f), config(2.0f, 0.0f), config(2.0f, 0.97f, 512)}) {
        const CohereMelSpectrogram mel(c);
        const auto got = mel.compute(audio);
        const auto want = reference(mel, audio);
        ASSERT_EQ(got.mel[0].size(), want[0].size());
        double worst = 0;
        for (std::size_t m = 0; m < want.size(); ++m)
            for (std::size_t t = 0; t < want[m].size(); ++t) worst = std::max(worst, std::abs(got.mel[m][t] - want[m][t]));
        EXPECT_LT(worst, 2e-3) << "power " << c.magPower << " preemph " << c.preemph << " win " << c.winLength;
    }
    // Pre-emphasis changes the features; switched off, the raw samples are analysed.
    const auto on = CohereMelSpectrogram(config()).compute(audio).mel;
    const auto off = CohereMelSpectrogram(config(2.0f, 0.0f)).compute(audio).mel;
    EXPECT_GT(std::abs(on[3][5] - off[3][5]), 1e-3);
}

TEST(CohereMelSpectrogram, PadOrTruncate) {
    using M = CohereMelSpectrogram;
    const std::vector<std::vector<float>> longRows(2, std::vector<float>(4000, 1.0f));
    auto fixed = M::padOrTruncate(longRows, 3900, 3500);
    EXPECT_EQ(fixed.featureLength, 3500);
    EXPECT_EQ(fixed.mel[1].size(), 3500u);
    const std::vector<std::vector<float>> shortRows(2, std::vector<float>(200, 1.0f));
    fixed = M::padOrTruncate(shortRows, 199, 3500);
    EXPECT_EQ(fixed.featureLength, 199);
    ASSERT_EQ(fixed.mel[0].size(), 3500u);
    EXPECT_EQ(fixed.mel[0][199], 1.0f);
    EXPECT_EQ(fixed.mel[0][200], 0.0f);
    fixed = M::padOrTruncate(shortRows, 150, 200);
    EXPECT_EQ(fixed.mel, shortRows);
    EXPECT_EQ(fixed.featureLength, 150);
    fixed = M::padOrTruncate({}, 10, 3500);
    EXPECT_TRUE(fixed.mel.empty());
    EXPECT_EQ(fixed.featureLength, 0);
}
