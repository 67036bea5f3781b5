#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "diarization/DiarizerError.hpp"
#include "diarization/online/DiarizationDER.hpp"

using namespace vocalith;
using Segs = std::vector<DERSpeakerSegment>;

TEST(DiarizationDER, EmptyInputs) {
    auto none = DiarizationDER::compute({}, {}, 0.1, 0.0);
    EXPECT_EQ(none.der, 0);
    EXPECT_EQ(none.totalRefSpeech, 0);
    EXPECT_TRUE(none.mapping.empty());

    // Reference only: every scored reference frame is missed.
    auto missAll = DiarizationDER::compute({{"A", 0.0, 1.0}}, {}, 0.1, 0.0);
    EXPECT_NEAR(missAll.miss, 1.0, 1e-9);
    EXPECT_NEAR(missAll.totalRefSpeech, 1.0, 1e-9);
    EXPECT_EQ(missAll.falseAlarm, 0);
    EXPECT_EQ(missAll.confusion, 0);
    EXPECT_DOUBLE_EQ(missAll.der, 1.0);

    // Hypothesis only: false alarm, but no reference speech to divide by.
    auto faOnly = DiarizationDER::compute({}, {{"x", 0.0, 0.5}}, 0.1, 0.0);
    EXPECT_NEAR(faOnly.falseAlarm, 0.5, 1e-9);
    EXPECT_EQ(faOnly.der, 0);
}

TEST(DiarizationDER, MatchingIsByCoSpeakingTimeNotLabelText) {
    Segs ref{{"A", 0, 2}, {"B", 2, 4}};
    Segs hyp{{"B", 0, 2}, {"A", 2, 4}};
    auto r = DiarizationDER::compute(ref, hyp, 0.1, 0.0);
    EXPECT_EQ(r.der, 0);
    EXPECT_EQ(r.mapping.at("B"), "A");
    EXPECT_EQ(r.mapping.at("A"), "B");
}

// Hand-computed: frameStep 0.5 gives frames [0,0.5), [0.5,1), ...; numFrames = ceil(6/0.5)+1 = 13.
// ref A 0-4, B 4-6; hyp h1 0-3 (A), h2 3-6 (takes B, 1 s wrong against A), h3 5-6 extra.
// Frames 6,7 (3-4 s): ref A, hyp h2 mapped to B -> 2 confusion frames.
// Frames 10,11 (5-6 s): ref B, hyp h2 and h3 -> 2 false-alarm frames.
TEST(DiarizationDER, MissFalseAlarmAndConfusionAgainstHandCount) {
    Segs ref{{"A", 0, 4}, {"B", 4, 6}};
    Segs hyp{{"h1", 0, 3}, {"h2", 3, 6}, {"h3", 5, 6}, {"h1", 6.5, 6.5}};
    auto r = DiarizationDER::compute(ref, hyp, 0.5, 0.0);
    EXPECT_NEAR(r.totalRefSpeech, 6.0, 1e-12);
    EXPECT_NEAR(r.confusion, 1.0, 1e-12);
    EXPECT_NEAR(r.falseAlarm, 1.0, 1e-12);
    EXPECT_NEAR(r.miss, 0.0, 1e-12);
    EXPECT_NEAR(r.der, 2.0 / 6.0, 1e-12);
    EXPECT_EQ(r.mapping.at("h1"), "A");
    EXPECT_EQ(r.mapping.at("h2"), "B");
    EXPECT_EQ(r.mapping.count("h3"), 0u);  // never co-speaks with a free reference speaker

    // Missing the second half of B: frames 10, 11 missed.
    auto missed = DiarizationDER::compute(ref, {{"h1", 0, 4}, {"h2", 4, 5}}, 0.5, 0.0);
    EXPECT_NEAR(missed.miss, 1.0, 1e-12);
    EXPECT_NEAR(missed.der, 1.0 / 6.0, 1e-12);
}

TEST(DiarizationDER, CollarRemovesFramesAroundReferenceBoundaries) {
    // Boundary at 2.0 with collar 1.0 and step 0.25: frames floor(1.5/0.25)=6 .. ceil(2.5/0.25)=10 excluded.
    // Boundary at 0.0 excludes frames 0, 1; the end at 4.0 excludes frames 14, 15.
    Segs ref{{"A", 0, 2}, {"B", 2, 4}};
    Segs hyp{{"x", 0, 4}};
    auto plain = DiarizationDER::compute(ref, hyp, 0.25, 0.0);
    EXPECT_NEAR(plain.totalRefSpeech, 4.0, 1e-12);
    EXPECT_NEAR(plain.confusion, 2.0, 1e-12);
    auto collared = DiarizationDER::compute(ref, hyp, 0.25, 1.0);
    // Scored frames: 2..5 (A), 10..13 (B) -> 8 frames = 2 s; x maps to A, so B's 4 frames are confusion.
    EXPECT_NEAR(collared.totalRefSpeech, 2.0, 1e-12);
    EXPECT_NEAR(collared.confusion, 1.0, 1e-12);
    EXPECT_NEAR(collared.der, 0.5, 1e-12);
}

TEST(DiarizationDER, FramesByMidpointAndOverlapCounting) {
    // 0.0-0.1 with step 0.1 marks frame 0 only.
    auto one = DiarizationDER::compute({{"A", 0.0, 0.1}}, {}, 0.1, 0.0);
    EXPECT_NEAR(one.totalRefSpeech, 0.1, 1e-12);
    // Overlapping segments of one speaker count once; two speakers at once count twice.
    auto same = DiarizationDER::compute({{"A", 0, 1}, {"A", 0.5, 1}}, {}, 0.5, 0.0);
    EXPECT_NEAR(same.totalRefSpeech, 1.0, 1e-12);
    auto two = DiarizationDER::compute({{"A", 0, 1}, {"B", 0.5, 1}}, {{"h", 0, 1}}, 0.5, 0.0);
    EXPECT_NEAR(two.totalRefSpeech, 1.5, 1e-12);
    EXPECT_NEAR(two.miss, 0.5, 1e-12);
}

TEST(DiarizationDER, BadParametersAndUnboundedGridsAreErrors) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    Segs ref{{"A", 0, 1}};
    const std::pair<double, double> bad[] = {{0, 0}, {-0.1, 0}, {nan, 0}, {inf, 0}, {0.1, -1}, {0.1, nan}, {0.1, inf}};
    for (auto [step, collar] : bad)
        EXPECT_THROW(DiarizationDER::compute(ref, ref, step, collar), DiarizerError) << step << " " << collar;
    EXPECT_THROW(DiarizationDER::compute({{"A", 0, inf}}, {}, 0.1, 0), DiarizerError);
    EXPECT_THROW(DiarizationDER::compute({}, {{"h", nan, 1}}, 0.1, 0), DiarizerError);
    // Hours at a nanosecond step would need more frames than the bound.
    EXPECT_THROW(DiarizationDER::compute({{"A", 0, 7200}}, {}, 1e-9, 0), DiarizerError);
    EXPECT_THROW(DiarizationDER::compute({{"A", 0, 1e300}}, {}, 1e-300, 0), DiarizerError);
}

// The assignment is cubic in the label count: a side beyond the bound is refused before any grid
// is built; at the bound every label is still matched.
TEST(DiarizationDER, LabelCountIsBoundedForTheAssignment) {
    const auto labelled = [](const char* prefix, std::int64_t count, std::int64_t shift) {
        Segs segs;
        for (std::int64_t i = 0; i < count; ++i)
            segs.emplace_back(prefix + std::to_string(i), static_cast<double>((i + shift) % count),
                              static_cast<double>((i + shift) % count + 1));
        return segs;
    };
    const std::int64_t n = DiarizationDER::maxLabels;
    const auto r = DiarizationDER::compute(labelled("r", n, 0), labelled("h", n, 7), 1.0, 0.0);
    EXPECT_EQ(r.der, 0);
    ASSERT_EQ(r.mapping.size(), static_cast<std::size_t>(n));
    EXPECT_EQ(r.mapping.at("h0"), "r7");
    EXPECT_EQ(r.mapping.at("h" + std::to_string(n - 1)), "r6");

    EXPECT_THROW(DiarizationDER::compute(labelled("r", n + 1, 0), labelled("h", 1, 0), 1.0, 0.0), DiarizerError);
    EXPECT_THROW(DiarizationDER::compute(labelled("r", 1, 0), labelled("h", n + 1, 0), 1.0, 0.0), DiarizerError);
    // Two speakers a second for hours: within every grid bound, but an assignment of hours and gigabytes.
    Segs crowd;
    for (int i = 0; i < 19'990; ++i) crowd.emplace_back("s" + std::to_string(i), i / 2, i / 2 + 1);
    EXPECT_THROW(DiarizationDER::compute(crowd, crowd, 1.0, 0.0), DiarizerError);
}
