#include <gtest/gtest.h>

#include "tts/chatterbox/ChatterboxAlignmentAnalyzer.hpp"

namespace vocalith {
namespace {

constexpr int eos = 6;

// A context row of `width` zeros with a peak at text column `column` (context textStart + column).
std::vector<float> peakRow(int textStart, int width, int column, float value = 1.0f) {
    std::vector<float> row(static_cast<std::size_t>(width), 0.0f);
    row[static_cast<std::size_t>(textStart + column)] = value;
    return row;
}

bool suppressed(const std::vector<float>& logits) { return logits[eos] == -32768.0f && logits[0] == 0.0f; }
bool forced(const std::vector<float>& logits) {
    for (std::size_t i = 0; i < logits.size(); ++i)
        if (logits[i] != (static_cast<int>(i) == eos ? 32768.0f : -32768.0f)) return false;
    return true;
}

TEST(ChatterboxAlignmentAnalyzerTest, SuppressesTheStopUntilTheLastColumnsAndClearsColumnsAhead) {
    // 10 text columns starting at context column 2; rows peak at the far end.
    ChatterboxAlignmentAnalyzer a(2, 12, eos);
    std::vector<float> logits(8, 0.0f);
    a.step(logits, {peakRow(2, 20, 9), peakRow(2, 20, 9)}, 99);
    // Only column 0 survives the first step: C = 0, the stop is suppressed.
    EXPECT_TRUE(suppressed(logits));
    EXPECT_EQ(a.alignment.size(), 2u);
    EXPECT_EQ(a.alignment[1][9], 0.0f);
    EXPECT_EQ(a.textPosition, 0);
    // The attention walks one column per step; from column 7 (S - 3) on the stop is free.
    for (int c = 1; c <= 7; ++c) {
        std::fill(logits.begin(), logits.end(), 0.0f);
        a.step(logits, {peakRow(2, 20, c)}, 100 + c);
        EXPECT_EQ(a.textPosition, c);
        EXPECT_EQ(suppressed(logits), c < 7) << c;
    }
    EXPECT_TRUE(a.complete);
    EXPECT_EQ(a.completedAt, 9);  // rows when completion was reached
    EXPECT_EQ(a.generatedTokens.size(), 8u);
    EXPECT_EQ(a.generatedTokens.front(), 99);
    EXPECT_EQ(a.frameIndex, 8);
}

TEST(ChatterboxAlignmentAnalyzerTest, JumpsOutsideTheWindowDoNotMoveThePosition) {
    ChatterboxAlignmentAnalyzer a(0, 20, eos);
    a.frameIndex = 19;  // no columns cleared
    std::vector<float> logits(8, 0.0f);
    a.step(logits, {peakRow(0, 20, 7)}, std::nullopt);
    EXPECT_EQ(a.textPosition, 0);  // +7: ignored
    EXPECT_TRUE(suppressed(logits));  // but the jumped-to column counts for the suppression
    a.step(logits, {peakRow(0, 20, 6)}, std::nullopt);
    EXPECT_EQ(a.textPosition, 6);
    a.step(logits, {peakRow(0, 20, 2)}, std::nullopt);
    EXPECT_EQ(a.textPosition, 6);  // -4: ignored
    a.step(logits, {peakRow(0, 20, 3)}, std::nullopt);
    EXPECT_EQ(a.textPosition, 3);
    EXPECT_TRUE(a.generatedTokens.empty());
}

TEST(ChatterboxAlignmentAnalyzerTest, TokenRepetitionForcesTheStopOverTheSuppression) {
    ChatterboxAlignmentAnalyzer a(0, 10, eos);
    std::vector<float> logits(8, 0.0f);
    for (int token : {6561, 5}) {
        a.step(logits, {peakRow(0, 10, 0)}, token);
        EXPECT_FALSE(forced(logits));
    }
    std::fill(logits.begin(), logits.end(), 1.0f);
    a.step(logits, {peakRow(0, 10, 0)}, 5);  // history 6561, 5, 5
    EXPECT_TRUE(forced(logits));
}

TEST(ChatterboxAlignmentAnalyzerTest, LongTailAndRepetitionAfterCompletion) {
    // S = 8: complete once the position reaches column 5.
    ChatterboxAlignmentAnalyzer tail(0, 8, eos);
    tail.frameIndex = 8;
    std::vector<float> logits(8, 0.0f);
    tail.step(logits, {peakRow(0, 8, 6, 2.0f)}, 1);  // jump +6 completes; covers no rows yet
    EXPECT_TRUE(tail.complete);
    EXPECT_FALSE(forced(logits));
    tail.step(logits, {peakRow(0, 8, 6, 2.0f)}, 2);
    EXPECT_FALSE(forced(logits));  // tail sum 2
    tail.step(logits, {peakRow(0, 8, 7, 2.0f)}, 3);
    EXPECT_FALSE(forced(logits));  // column 6: 2, column 7: 2
    tail.step(logits, {peakRow(0, 8, 6, 3.0f)}, 4);
    EXPECT_TRUE(forced(logits));  // column 6: 5 reaches the limit

    ChatterboxAlignmentAnalyzer back(0, 8, eos);
    back.frameIndex = 8;
    back.step(logits, {peakRow(0, 8, 6)}, 1);
    std::vector<float> wander(8, 0.0f);
    wander[0] = 2.0f;  // early columns again, first S - 5 = 3 columns
    wander[7] = 1.5f;
    for (int i = 0; i < 2; ++i) {
        std::fill(logits.begin(), logits.end(), 0.0f);
        back.step(logits, {wander}, 10 + i);
        EXPECT_FALSE(forced(logits));  // sums 2, 4: not above 5
    }
    back.step(logits, {wander}, 20);
    EXPECT_TRUE(forced(logits));  // 6 > 5, while the tail sum is 4.5
}

TEST(ChatterboxAlignmentAnalyzerTest, ShortTextsAreNeverSuppressedAndPadShortRows) {
    ChatterboxAlignmentAnalyzer a(3, 8, eos);  // S = 5
    std::vector<float> logits(8, 0.0f);
    a.step(logits, {std::vector<float>(5, 1.0f)}, 1);  // row shorter than textEnd: zero padded
    EXPECT_EQ(logits[eos], 0.0f);
    EXPECT_EQ(a.alignment[0], (std::vector<float>{1, 0, 0, 0, 0}));
    // Bad input is ignored rather than read past.
    a.step(logits, {}, 2);
    ChatterboxAlignmentAnalyzer outside(0, 8, 99);
    outside.step(logits, {peakRow(0, 8, 0)}, 1);
    EXPECT_EQ(outside.frameIndex, 0);
}

}  // namespace
}  // namespace vocalith
