#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "vad/VadSegmentation.hpp"

using namespace vocalith;

namespace {
constexpr float S = 0.9f;  // speech
constexpr float Q = 0.1f;  // silence

std::vector<float> repeat(std::vector<float> v, std::size_t times, float value) {
    v.insert(v.end(), times, value);
    return v;
}

std::vector<SampleRange> unpadded(const std::vector<float>& p, std::int64_t length,
                                  const VadSegmentationConfig& config = {}) {
    return detectUnpaddedSpeechRanges(p, length, 0.85f, config);
}
}  // namespace

TEST(VadSegmentation, DefaultsAndThresholds) {
    VadSegmentationConfig config;
    const auto q = VadSampleQuantities::of(config);
    EXPECT_EQ(q.minSpeech, 2400);
    EXPECT_EQ(q.padding, 1600);
    EXPECT_EQ(q.maxSpeech, 216704);
    EXPECT_EQ(q.minSilence, 12000);
    EXPECT_EQ(q.candidateSilence, 1568);
    EXPECT_FLOAT_EQ(config.onsetThreshold(0.85f), 0.85f);
    EXPECT_FLOAT_EQ(config.effectiveNegativeThreshold(0.85f), 0.70f);
    EXPECT_FLOAT_EQ(config.effectiveNegativeThreshold(0.15f), 0.01f);
    EXPECT_FLOAT_EQ(config.effectiveNegativeThreshold(0.05f), 0.01f);
    config.negativeThreshold = 0.4f;
    EXPECT_FLOAT_EQ(config.onsetThreshold(0.85f), 0.55f);
    EXPECT_FLOAT_EQ(config.effectiveNegativeThreshold(0.55f), 0.4f);
    config.negativeThreshold = 0.95f;
    EXPECT_FLOAT_EQ(config.onsetThreshold(0.85f), 1.0f);
    config.maxSpeechDuration = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(VadSampleQuantities::of(config).maxSpeech.has_value());
}

TEST(VadSegmentation, ConfigurationsOutOfRangeAreRefused) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    auto make = [](double minSpeech, double minSilence, double maxSpeech, double pad, float split,
                   std::optional<float> neg, float offset, double atMax) {
        return VadSegmentationConfig(minSpeech, minSilence, maxSpeech, pad, split, neg, offset, atMax, true);
    };
    EXPECT_NO_THROW(make(0.15, 0.75, 14.0, 0.1, 0.3f, std::nullopt, 0.15f, 0.098));
    EXPECT_NO_THROW(make(0, 0, inf, 0, 0.0f, 0.0f, 0.0f, 0));
    EXPECT_NO_THROW(make(0, 0, 1e-3, 0, 1.0f, 1.0f, 0.0f, 0));
    const std::vector<std::function<void()>> bad{
        [&] { make(-0.1, 0.75, 14, 0.1, 0.3f, std::nullopt, 0.15f, 0.098); },
        [&] { make(0.15, -1, 14, 0.1, 0.3f, std::nullopt, 0.15f, 0.098); },
        [&] { make(0.15, 0.75, 0, 0.1, 0.3f, std::nullopt, 0.15f, 0.098); },
        [&] { make(0.15, 0.75, -inf, 0.1, 0.3f, std::nullopt, 0.15f, 0.098); },
        [&] { make(0.15, 0.75, nan, 0.1, 0.3f, std::nullopt, 0.15f, 0.098); },
        [&] { make(0.15, 0.75, 14, -0.1, 0.3f, std::nullopt, 0.15f, 0.098); },
        [&] { make(0.15, 0.75, 14, 0.1, 1.5f, std::nullopt, 0.15f, 0.098); },
        [&] { make(0.15, 0.75, 14, 0.1, -0.1f, std::nullopt, 0.15f, 0.098); },
        [&] { make(0.15, 0.75, 14, 0.1, 0.3f, 1.2f, 0.15f, 0.098); },
        [&] { make(0.15, 0.75, 14, 0.1, 0.3f, std::nullopt, -0.15f, 0.098); },
        [&] { make(0.15, 0.75, 14, 0.1, 0.3f, std::nullopt, 0.15f, -1); },
        [&] { make(inf, 0.75, 14, 0.1, 0.3f, std::nullopt, 0.15f, 0.098); },
        [&] { make(0.15, nan, 14, 0.1, 0.3f, std::nullopt, 0.15f, 0.098); },
        [&] { make(0.15, 0.75, 14, inf, 0.3f, std::nullopt, 0.15f, 0.098); },
    };
    for (std::size_t i = 0; i < bad.size(); ++i) EXPECT_THROW(bad[i](), VadSegmentationConfigError) << i;
}

TEST(VadSegmentation, RunsEndAtTheFourthSilentWindow) {
    const float n = VadSegmentationConfig{}.effectiveNegativeThreshold(0.85f);
    struct Case {
        std::vector<float> p;
        std::int64_t length;
        std::vector<SampleRange> ranges;
    };
    const std::vector<Case> cases{
        // The silence reaches 12288 >= 12000 at the fourth silent window; the range ends at the first.
        {{S, S, Q, Q, Q, Q, S}, 7 * 4096, {{0, 8192}, {24576, 28672}}},
        // Three silent windows and speech again: bridged.
        {{S, S, Q, Q, Q, S, S}, 7 * 4096, {{0, 28672}}},
        // Windows between the thresholds neither start nor end a silence; a begun one keeps running.
        {{S, Q, 0.8f, 0.8f, Q, S}, 6 * 4096, {{0, 4096}, {20480, 24576}}},
        // Exactly T starts speech, exactly N is not silence.
        {{0.85f, n, n, n, n, n}, 6 * 4096, {{0, 6 * 4096}}},
        {{Q, Q}, 8192, {}},
        {{}, 0, {}},
        // Shorter than one window: one probability, the range ends at the audio length.
        {{S}, 3000, {{0, 3000}}},
        {{S}, 2000, {}},
        {{Q, S, S}, 9000, {{4096, 9000}}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(unpadded(cases[i].p, cases[i].length), cases[i].ranges) << "case " << i;
    }
}

TEST(VadSegmentation, ShortRunsAreDropped) {
    VadSegmentationConfig config;
    config.minSpeechDuration = 0.3;  // 4800 samples: one window of speech is too short
    EXPECT_EQ(unpadded({S, Q, Q, Q, Q, S, S, Q, Q, Q, Q}, 11 * 4096, config), (std::vector<SampleRange>{{20480, 28672}}));
    EXPECT_EQ(unpadded({S, Q, Q, Q, Q}, 5 * 4096), (std::vector<SampleRange>{{0, 4096}}));
}

TEST(VadSegmentation, OverLongRunsAreCut) {
    // No candidate: cut at the first window past start + 216704 (window 53), which starts nothing.
    auto p = repeat({}, 60, S);
    EXPECT_EQ(unpadded(p, 60 * 4096), (std::vector<SampleRange>{{0, 217088}, {221184, 245760}}));

    // A quiet window inside (lowest 0.1 <= 0.3) is the cut point; the run goes on after it.
    p = repeat(repeat(repeat({}, 30, S), 1, Q), 30, S);
    EXPECT_EQ(unpadded(p, 61 * 4096), (std::vector<SampleRange>{{0, 122880}, {126976, 249856}}));

    // Two candidates that do not qualify (lowest 0.5): the longest, or the most recent one.
    p = repeat(repeat(repeat(repeat(repeat({}, 10, S), 2, 0.5f), 28, S), 1, 0.5f), 20, S);
    VadSegmentationConfig longest;
    VadSegmentationConfig recent;
    recent.useMaxPossibleSilenceAtMaxSpeech = false;
    const std::int64_t length = static_cast<std::int64_t>(p.size()) * 4096;
    EXPECT_EQ(unpadded(p, length, longest), (std::vector<SampleRange>{{0, 40960}, {49152, length}}));
    EXPECT_EQ(unpadded(p, length, recent), (std::vector<SampleRange>{{0, 163840}, {167936, length}}));

    // No limit at all.
    VadSegmentationConfig unlimited;
    unlimited.maxSpeechDuration = std::numeric_limits<double>::infinity();
    EXPECT_EQ(unpadded(repeat({}, 60, S), 60 * 4096, unlimited), (std::vector<SampleRange>{{0, 245760}}));
}

TEST(VadSegmentation, PaddingSharesNarrowGaps) {
    const std::int64_t big = 1 << 20;
    // P = 3200: a 4096 gap is split in half, an 8192 gap keeps 1792 samples between the ranges.
    EXPECT_EQ(padSpeechRanges({{8192, 12288}, {16384, 20480}}, 3200, big),
              (std::vector<SampleRange>{{4992, 14336}, {14336, 23680}}));
    EXPECT_EQ(padSpeechRanges({{8192, 12288}, {20480, 24576}}, 3200, big),
              (std::vector<SampleRange>{{4992, 15488}, {17280, 27776}}));
    // Clamped to the audio at both ends.
    EXPECT_EQ(padSpeechRanges({{0, 4096}, {8192, 9000}}, 1600, 9000),
              (std::vector<SampleRange>{{0, 5696}, {6592, 9000}}));
    EXPECT_TRUE(padSpeechRanges({}, 1600, 100).empty());

    // The whole road: padded ranges of a recording.
    EXPECT_EQ(detectSpeechSampleRanges({Q, S, S, Q, Q, Q, Q}, 7 * 4096, 0.85f, {}),
              (std::vector<SampleRange>{{4096 - 1600, 12288 + 1600}}));
}

TEST(VadSegmentation, SegmentSamplePositions) {
    VadSegment segment{4096 / 16000.0, 1001 / 16000.0 + 1.0};
    EXPECT_EQ(segment.startSample(), 4096);
    EXPECT_EQ(segment.endSample(), 17001);
    EXPECT_EQ(segment.sampleCount(), 17001 - 4096);
    EXPECT_DOUBLE_EQ(segment.duration(), segment.endTime - segment.startTime);
    // Every whole-sample time maps back to its sample.
    for (std::int64_t i = 0; i < 200000; ++i) ASSERT_EQ(secondsToSample(static_cast<double>(i) / 16000.0, 16000), i);
    EXPECT_EQ((VadSegment{0.5, 1.0}.startSample(8000)), 4000);
}

TEST(VadSegmentation, UnscoredWindowsCountAsSilence) {
    // A window without a number (NaN) never starts speech, and inside speech it is silence.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(unpadded({S, nan, nan, nan, nan, S}, 6 * 4096), (std::vector<SampleRange>{{0, 4096}, {20480, 24576}}));
    EXPECT_TRUE(unpadded({nan, nan}, 8192).empty());
    // A length shorter than the windows claim: ranges never pass it.
    EXPECT_EQ(detectSpeechSampleRanges({S, S, S}, 5000, 0.85f, {}), (std::vector<SampleRange>{{0, 5000}}));
}
