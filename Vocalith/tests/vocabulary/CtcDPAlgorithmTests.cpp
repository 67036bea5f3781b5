#include <gtest/gtest.h>

#include <cmath>

#include "VocabTestSupport.hpp"
#include "vocabulary/CtcDPAlgorithm.hpp"

using namespace vocalith;
using vocabtest::negInf;
using Match = CtcDPAlgorithm::Match;
using Matrix = CtcDPAlgorithm::Matrix;

namespace {
constexpr std::int64_t kDpBlank = 2;  // frames are [a, b, blank]

void expectMatch(const Match& got, float score, std::int64_t start, std::int64_t end) {
    if (std::isinf(score))
        EXPECT_EQ(got.score, score);
    else
        EXPECT_NEAR(got.score, score, 1e-5f);
    EXPECT_EQ(got.startFrame, start);
    EXPECT_EQ(got.endFrame, end);
}
}  // namespace

TEST(CtcDPAlgorithm, SingleTokenCoversItsBestFrame) {
    const Matrix lp = {{-5, -5, -0.01f}, {-0.1f, -5, -3}, {-3, -5, -0.2f}, {-5, -5, -0.05f}};
    const auto tables = CtcDPAlgorithm::fillDPTable(lp, {0}, kDpBlank);
    ASSERT_EQ(tables.dp.size(), 5u);
    EXPECT_FLOAT_EQ(tables.dp[0][0], 0.0f);
    EXPECT_EQ(tables.dp[0][1], CtcDPAlgorithm::unreachable);
    EXPECT_NEAR(tables.dp[3][1], -0.3f, 1e-5f);  // through the trailing blank; the end stays
    EXPECT_EQ(tables.lastMatch[3][1], 2);

    const auto all = CtcDPAlgorithm::ctcWordSpotMultiple(lp, {0}, -10.0f, false, kDpBlank);
    ASSERT_EQ(all.size(), 1u);
    expectMatch(all[0], -0.1f, 1, 2);
    EXPECT_TRUE(CtcDPAlgorithm::ctcWordSpotMultiple(lp, {0}, -0.05f, false, kDpBlank).empty());

    expectMatch(CtcDPAlgorithm::ctcWordSpotConstrained(lp, {0}, 2, 4, kDpBlank), -3.0f, 2, 3);
    expectMatch(CtcDPAlgorithm::ctcWordSpotConstrained(lp, {0}, -5, 100, kDpBlank), -0.1f, 1, 2);
}

TEST(CtcDPAlgorithm, RepeatedTokensNeedABlankBetween) {
    const Matrix two = {{0, 0, -1}, {0, 0, -1}};
    EXPECT_TRUE(CtcDPAlgorithm::ctcWordSpotMultiple(two, {0, 0}, -1e30f, false, kDpBlank).empty());
    const auto ab = CtcDPAlgorithm::ctcWordSpotMultiple(two, {0, 1}, -1e30f, false, kDpBlank);
    ASSERT_EQ(ab.size(), 1u);
    expectMatch(ab[0], 0.0f, 0, 2);
    const Matrix three = {{0, -9, -1}, {-9, -9, -1}, {0, -9, -1}};
    const auto aa = CtcDPAlgorithm::ctcWordSpotMultiple(three, {0, 0}, -1e30f, false, kDpBlank);
    ASSERT_EQ(aa.size(), 1u);
    expectMatch(aa[0], -0.5f, 0, 3);
}

TEST(CtcDPAlgorithm, WildcardsCostNothing) {
    const Matrix lp = {{-1, -2, -3}, {-4, -1, -2}, {-2, -2, -2}, {-3, -1, -1}};
    const auto only = CtcDPAlgorithm::ctcWordSpotMultiple(lp, {-1}, 0.0f, false, kDpBlank);
    ASSERT_EQ(only.size(), 1u);
    expectMatch(only[0], 0.0f, 0, 4);
    EXPECT_EQ(CtcDPAlgorithm::nonWildcardCount({-1, 3, -1, 4}), 2);

    // a * b: the wildcard absorbs the two middle frames for free.
    const Matrix gap = {{0, -9, -9}, {-9, -9, -9}, {-9, -9, -9}, {-9, 0, -9}};
    expectMatch(CtcDPAlgorithm::ctcWordSpotConstrained(gap, {0, -1, 1}, 0, 4, kDpBlank), 0.0f, 0, 4);
    // Without a frame for it, the wildcard cannot be matched.
    const Matrix tight = {{0, -9, -9}, {-9, 0, -9}};
    EXPECT_EQ(CtcDPAlgorithm::ctcWordSpotConstrained(tight, {0, -1, 1}, 0, 2, kDpBlank).score, negInf);
}

TEST(CtcDPAlgorithm, OutOfRangeIdsAndEmptyInputs) {
    const Matrix lp = {{-1, -1, -1}, {-1, -1, -1}};
    EXPECT_TRUE(CtcDPAlgorithm::ctcWordSpotMultiple(lp, {7}, -1e30f, false, kDpBlank).empty());
    EXPECT_TRUE(CtcDPAlgorithm::ctcWordSpotMultiple(lp, {-4}, -1e30f, false, kDpBlank).empty());
    EXPECT_TRUE(CtcDPAlgorithm::ctcWordSpotMultiple(lp, {}, -1e30f, false, kDpBlank).empty());
    EXPECT_TRUE(CtcDPAlgorithm::ctcWordSpotMultiple({}, {0}, -1e30f, false, kDpBlank).empty());
    // A blank id outside the row makes blank frames free: a then a free blank.
    EXPECT_FLOAT_EQ(CtcDPAlgorithm::fillDPTable(lp, {0}, 9).dp[2][1], -1.0f);

    expectMatch(CtcDPAlgorithm::ctcWordSpotConstrained(lp, {}, 0, 2, kDpBlank), negInf, 0, 0);
    expectMatch(CtcDPAlgorithm::ctcWordSpotConstrained(lp, {0, 1, 0}, 0, 2, kDpBlank), negInf, 0, 0);
    expectMatch(CtcDPAlgorithm::ctcWordSpotConstrained(lp, {0}, 2, 2, kDpBlank), negInf, 2, 2);
    expectMatch(CtcDPAlgorithm::ctcWordSpotConstrained(lp, {0}, -3, -1, kDpBlank), negInf, 0, 0);
}

TEST(CtcDPAlgorithm, PeaksPlateausAndMerging) {
    // Two separate hits of a.
    const Matrix twice = {{-0.1f, -9, -5}, {-4, -9, -4}, {-0.1f, -9, -5}};
    const auto hits = CtcDPAlgorithm::ctcWordSpotMultiple(twice, {0}, -10.0f, false, kDpBlank);
    ASSERT_EQ(hits.size(), 2u);
    expectMatch(hits[0], -0.1f, 0, 1);
    expectMatch(hits[1], -0.1f, 2, 3);
    EXPECT_EQ(CtcDPAlgorithm::ctcWordSpotMultiple(twice, {0}, -10.0f, true, kDpBlank).size(), 2u);

    // A plateau of equal scores is reported on its last row.
    const Matrix plateau = {{-1, -9, -9}, {-9, -9, 0}, {-9, -9, 0}, {-9, -9, -5}};
    const auto flat = CtcDPAlgorithm::ctcWordSpotMultiple(plateau, {0}, -10.0f, false, kDpBlank);
    ASSERT_EQ(flat.size(), 1u);
    expectMatch(flat[0], -1.0f, 0, 1);
    const auto tables = CtcDPAlgorithm::fillDPTable(plateau, {0}, kDpBlank);
    EXPECT_FLOAT_EQ(tables.dp[3][1], -1.0f);
    EXPECT_LT(tables.dp[4][1], -1.0f);

    // A rising score has no local peak before the end; the best row is reported once.
    const Matrix rising = {{-3, -9, -9}, {-2, -9, -9}, {-1, -9, -9}};
    const auto best = CtcDPAlgorithm::ctcWordSpotMultiple(rising, {0}, -10.0f, true, kDpBlank);
    ASSERT_EQ(best.size(), 1u);
    expectMatch(best[0], -1.0f, 2, 3);
}

TEST(CtcDPAlgorithm, MergesHitsThatTouch) {
    // [a, b] spoken twice: back to back, the second hit starts where the first ends.
    const Matrix touching = {{0, -9, -9}, {-9, 0, -9}, {0, -9, -9}, {-9, 0, -9}};
    const auto apart = CtcDPAlgorithm::ctcWordSpotMultiple(touching, {0, 1}, -10.0f, false, kDpBlank);
    ASSERT_EQ(apart.size(), 2u);
    expectMatch(apart[0], 0.0f, 0, 2);
    expectMatch(apart[1], 0.0f, 2, 4);
    const auto merged = CtcDPAlgorithm::ctcWordSpotMultiple(touching, {0, 1}, -10.0f, true, kDpBlank);
    ASSERT_EQ(merged.size(), 1u);
    expectMatch(merged[0], 0.0f, 0, 4);

    // One frame between them keeps the two hits apart.
    const Matrix gap = {{0, -9, -9}, {-9, 0, -9}, {-9, -9, -1}, {0, -9, -9}, {-9, 0, -9}};
    const auto two = CtcDPAlgorithm::ctcWordSpotMultiple(gap, {0, 1}, -10.0f, true, kDpBlank);
    ASSERT_EQ(two.size(), 2u);
    expectMatch(two[0], 0.0f, 0, 2);
    expectMatch(two[1], 0.0f, 3, 5);
}
