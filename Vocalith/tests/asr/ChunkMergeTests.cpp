// Joining window transcripts at their seams and the clean-up passes over the joined list.
#include <gtest/gtest.h>

#include "AsrTestSupport.hpp"
#include "asr/ChunkProcessor.hpp"
#include "asr/SequenceMatcher.hpp"

using namespace vocalith;
using asrtest::M;
using Entry = ChunkProcessor::TokenEntry;
using List = ChunkProcessor::TokenList;

namespace {

enum Id {
    AND = 1, AND_CAP, SO, THE, THE_CAP, THAT, YES, STOP, YES_LOW, SECOND, SECOND_CAP, WALK, ING, GO, WILL_CAP, WILL,
    THE_UPPER, WE, WENT, HOME, X, Y, Z, B, C, D, E, COMMA_MARK
};

const Vocabulary& vocabulary() {
    static const Vocabulary v{
        {AND, M + "and"},   {AND_CAP, M + "And"},  {SO, M + "so"},        {THE, M + "the"},      {THE_CAP, M + "The"},
        {THAT, M + "that"}, {YES, M + "Yes"},      {STOP, "."},           {YES_LOW, M + "yes"},  {SECOND, M + "2nd"},
        {SECOND_CAP, M + "2ND"}, {WALK, M + "walk"}, {ING, "ing"},       {GO, M + "go"},        {WILL_CAP, M + "Will"},
        {WILL, M + "will"}, {THE_UPPER, M + "THE"}, {WE, M + "we"},       {WENT, M + "went"},    {HOME, M + "home"},
        {X, M + "x"},       {Y, M + "y"},          {Z, M + "z"},          {B, M + "b"},          {C, M + "c"},
        {D, M + "d"},       {E, M + "e"},          {COMMA_MARK, M + ","},
    };
    return v;
}

Entry t(int id, int frame, float confidence = 0.9f) { return {id, frame, confidence, 1}; }

std::vector<int> ids(const List& list) {
    std::vector<int> out;
    for (const auto& e : list) out.push_back(e.token);
    return out;
}

ChunkProcessor processor() {
    ChunkProcessor p;
    p.overlapSeconds = 2.0;
    return p;
}

}  // namespace

TEST(ChunkMergeTest, SeamTable) {
    const auto safe = ChunkProcessor::spliceSafeTokenIds(vocabulary());
    const auto variants = ChunkProcessor::caseVariantCanonicalIds(vocabulary());
    struct Case {
        const char* name;
        List left, right;
        bool useSafe, useVariants;
        std::vector<int> expected;
    };
    const std::vector<Case> cases{
        {"no overlap: concatenated", {t(WE, 10), t(WENT, 20)}, {t(HOME, 21), t(GO, 30)}, true, true,
         {WE, WENT, HOME, GO}},
        {"one right token in the overlap: midpoint cut", {t(X, 100), t(Y, 103)}, {t(Z, 101), t(GO, 140)}, false,
         false, {X, GO}},
        {"case-insensitive alignment keeps the left copy", {t(WE, 90), t(WENT, 95), t(AND, 100), t(SO, 105)},
         {t(AND_CAP, 100), t(SO, 105), t(HOME, 110)}, true, true, {WE, WENT, AND, SO, HOME}},
        {"longer gap between matches wins", {t(X, 100), t(B, 104), t(C, 110), t(D, 114)},
         {t(X, 100), t(Y, 102), t(Z, 103), t(C, 110), t(E, 113), t(D, 114)}, false, false, {X, Y, Z, C, E, D}},
        {"equal gaps keep the left tokens", {t(X, 100), t(B, 104), t(C, 110), t(D, 114)},
         {t(X, 100), t(Y, 102), t(C, 110), t(E, 113), t(D, 114)}, false, false, {X, B, C, E, D}},
        {"tail without a splice set is appended as it is", {t(WE, 100), t(WALK, 104)},
         {t(WE, 100), t(WALK, 104), t(ING, 105), t(GO, 110)}, false, false, {WE, WALK, ING, GO}},
        {"midpoint cut never splits a left word", {t(WE, 96), t(WALK, 100), t(ING, 102)}, {t(SO, 100), t(GO, 130)},
         true, false, {WE, WALK, ING, GO}},
        {"midpoint cut without the set splits it", {t(WE, 96), t(WALK, 100), t(ING, 102)}, {t(SO, 100), t(GO, 130)},
         false, false, {WE, WALK, GO}},
        {"right side without a word start keeps its tokens from the cut", {t(WE, 96), t(WALK, 100), t(ING, 102)},
         {t(SO, 100), t(ING, 130)}, true, false, {WE, WALK, ING, ING}},
    };
    const ChunkProcessor p = processor();
    for (const auto& c : cases) {
        const List merged = p.mergeChunks(c.left, c.right, c.useSafe ? safe : std::nullopt,
                                          c.useVariants ? variants : std::nullopt);
        EXPECT_EQ(ids(merged), c.expected) << c.name;
    }
    EXPECT_EQ(ids(p.mergeChunks({}, {t(X, 1)}, safe, variants)), std::vector<int>{X});
    EXPECT_EQ(ids(p.mergeChunks({t(X, 1)}, {}, safe, variants)), std::vector<int>{X});
}

TEST(ChunkMergeTest, SeamInsideAWordTakesTheWholeWordFromTheRightWindow) {
    const auto safe = ChunkProcessor::spliceSafeTokenIds(vocabulary());
    const List left{t(WE, 100, 0.9f), t(WALK, 104, 0.9f)};
    const List right{t(WE, 100, 0.5f), t(WALK, 104, 0.5f), t(ING, 105, 0.5f), t(GO, 110, 0.5f)};
    const List merged = processor().mergeChunks(left, right, safe, std::nullopt);
    ASSERT_EQ(ids(merged), (std::vector<int>{WE, WALK, ING, GO}));
    EXPECT_FLOAT_EQ(merged[0].confidence, 0.9f);  // matched before the word: the left copy
    EXPECT_FLOAT_EQ(merged[1].confidence, 0.5f);  // the seam word comes from the right window
    EXPECT_FLOAT_EQ(merged[2].confidence, 0.5f);
}

TEST(ChunkMergeTest, MonotonicTimestamps) {
    const List out = ChunkProcessor::enforceMonotonicTimestamps({t(X, 5), t(Y, 3), t(Z, 4), t(B, 9)});
    std::vector<int> frames;
    for (const auto& e : out) frames.push_back(e.timestamp);
    EXPECT_EQ(frames, (std::vector<int>{5, 5, 5, 9}));
    EXPECT_EQ(ids(out), (std::vector<int>{X, Y, Z, B}));
}

TEST(ChunkMergeTest, SeamWordDuplicateCollapse) {
    const ChunkProcessor p = processor();
    struct Case {
        const char* name;
        List tokens;
        std::vector<int> expected;
    };
    const std::vector<Case> cases{
        {"and And so", {t(AND, 10), t(AND_CAP, 12), t(SO, 14)}, {AND, SO}},
        {"The the", {t(THE_CAP, 10), t(THE, 12)}, {THE}},
        {"that that stays", {t(THAT, 10), t(THAT, 12)}, {THAT, THAT}},
        {"Yes. yes stays", {t(YES, 10), t(STOP, 11), t(YES_LOW, 12)}, {YES, STOP, YES_LOW}},
        {"2nd 2ND stays", {t(SECOND, 10), t(SECOND_CAP, 12)}, {SECOND, SECOND_CAP}},
        {"too far apart stays", {t(AND, 10), t(AND_CAP, 36)}, {AND, AND_CAP}},
        {"within the limit goes", {t(AND, 10), t(AND_CAP, 35)}, {AND}},
    };
    for (const auto& c : cases) EXPECT_EQ(ids(p.collapseSeamWordDuplicates(c.tokens, vocabulary())), c.expected) << c.name;
    EXPECT_EQ(ids(p.collapseSeamWordDuplicates({t(AND, 1), t(AND_CAP, 2)}, {})), (std::vector<int>{AND, AND_CAP}));
}

TEST(ChunkMergeTest, RepeatsInsideAWindowAreKeptAsSpoken) {
    const ChunkProcessor p = processor();
    const List spoken{t(WILL_CAP, 10), t(WILL, 14), t(GO, 18), t(AND, 300), t(AND_CAP, 304), t(SO, 308)};
    const std::vector<ChunkProcessor::SeamSpan> seams{{301, 306}};
    EXPECT_EQ(ids(p.collapseSeamWordDuplicates(spoken, vocabulary(), seams)),
              (std::vector<int>{WILL_CAP, WILL, GO, AND, SO}));

    // The fold reports where it joined: a case-variant repeat at that seam collapses.
    List merged;
    const auto seen = p.foldWindows({{t(WE, 280), t(AND, 300)}, {t(AND_CAP, 302), t(SO, 306)}},
                                    ChunkProcessor::spliceSafeTokenIds(vocabulary()), std::nullopt, merged);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(ids(p.collapseSeamWordDuplicates(merged, vocabulary(), seen)), (std::vector<int>{WE, AND, SO}));
}

TEST(ChunkMergeTest, VocabularySets) {
    const auto variants = ChunkProcessor::caseVariantCanonicalIds(vocabulary());
    ASSERT_TRUE(variants);
    EXPECT_EQ(variants->at(THE_CAP), THE);
    EXPECT_EQ(variants->at(THE_UPPER), THE);
    EXPECT_EQ(variants->at(THE), THE);
    EXPECT_FALSE(variants->contains(HOME));
    const Vocabulary noLower{{7, M + "The"}, {3, M + "THE"}, {9, M + "x"}};
    const auto smaller = ChunkProcessor::caseVariantCanonicalIds(noLower);
    ASSERT_TRUE(smaller);
    EXPECT_EQ(smaller->at(7), 3);
    EXPECT_EQ(smaller->at(3), 3);
    EXPECT_FALSE(ChunkProcessor::caseVariantCanonicalIds({{1, "a"}, {2, "b"}}));
    EXPECT_FALSE(ChunkProcessor::caseVariantCanonicalIds({}));

    const auto safe = ChunkProcessor::spliceSafeTokenIds(vocabulary());
    ASSERT_TRUE(safe);
    EXPECT_TRUE(safe->contains(STOP));
    EXPECT_TRUE(safe->contains(COMMA_MARK));
    EXPECT_TRUE(safe->contains(WALK));
    EXPECT_FALSE(safe->contains(ING));
    EXPECT_FALSE(ChunkProcessor::spliceSafeTokenIds({}));
    EXPECT_TRUE(ChunkProcessor::isSpliceSafePiece("."));
    EXPECT_TRUE(ChunkProcessor::isSpliceSafePiece(M + ","));
    EXPECT_FALSE(ChunkProcessor::isSpliceSafePiece(M + "a"));
    EXPECT_FALSE(ChunkProcessor::isSpliceSafePiece("7"));
}

TEST(ChunkMergeTest, LongestCommonSubsequence) {
    const auto eq = [](int a, int b) { return a == b; };
    const auto lcs = SequenceMatcher::findLongestCommonSubsequence(std::vector<int>{1, 2, 3, 4},
                                                                  std::vector<int>{2, 9, 4, 1}, eq);
    ASSERT_EQ(lcs.size(), 2u);
    EXPECT_EQ(lcs[0], (SequenceMatch{1, 0, 1}));
    EXPECT_EQ(lcs[1], (SequenceMatch{3, 2, 1}));
    EXPECT_TRUE(SequenceMatcher::findLongestCommonSubsequence(std::vector<int>{1}, std::vector<int>{2}, eq).empty());
}
