// Where the windows of long audio lie, seam gap repair helpers and the dual-decode rule.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "AsrTestSupport.hpp"
#include "asr/AsrModelVersion.hpp"
#include "asr/ChunkProcessor.hpp"

using namespace vocalith;
using asrtest::M;
using Decision = ChunkProcessor::ChunkStartDecision;

namespace {

ChunkProcessor over(std::vector<float> samples) {
    ChunkProcessor p;
    p.totalSamples = static_cast<std::int64_t>(samples.size());
    p.sampleSource = std::make_shared<ArrayAudioSampleSource>(std::move(samples));
    return p;
}

// A tone of the given amplitude, with silent stretches [from, to).
std::vector<float> toneWithSilences(std::size_t n, float amplitude, const std::vector<std::pair<std::size_t, std::size_t>>& silences) {
    std::vector<float> s(n);
    for (std::size_t i = 0; i < n; ++i) s[i] = amplitude * std::sin(static_cast<float>(i) * 0.3f);
    for (const auto& [from, to] : silences)
        for (std::size_t i = from; i < to && i < n; ++i) s[i] = 0;
    return s;
}

}  // namespace

TEST(ChunkLayoutTest, WindowAndStrideArithmetic) {
    ChunkProcessor p;
    EXPECT_EQ(p.chunkLayout(false, AsrModelVersion::v3), (ChunkProcessor::ChunkLayout{239360, 207360, 0, 0}));
    EXPECT_EQ(p.chunkLayout(true, AsrModelVersion::v2), (ChunkProcessor::ChunkLayout{238080, 206080, 1280, 0}));
    EXPECT_EQ(p.overlapSamples(239360), 32000);
    EXPECT_EQ(p.overlapSamples(10000), 3840);  // half the window, whole frames
    p.noMelWarmupPrefixFrames = 7;
    EXPECT_EQ(p.chunkLayout(false, AsrModelVersion::v3).warmupPrefixSamples, 8960);
    EXPECT_EQ(p.chunkLayout(false, AsrModelVersion::v2).warmupPrefixSamples, 0);
    EXPECT_EQ(p.chunkLayout(true, AsrModelVersion::v3).warmupPrefixSamples, 0);
}

TEST(ChunkLayoutTest, SpeechEnd) {
    EXPECT_EQ(over(std::vector<float>(50000, 0.0f)).speechEndSamples(), 50000);
    auto speech = toneWithSilences(50000, 0.1f, {{30000, 50000}});
    // Blocks are counted back from the end: 50000 - 16 × 1280 = 29520 is the end of the block
    // that still holds the tone.
    EXPECT_EQ(over(speech).speechEndSamples(), 50000 - 15 * 1280);
    EXPECT_EQ(over(toneWithSilences(50000, 0.1f, {})).speechEndSamples(), 50000);
}

TEST(ChunkLayoutTest, RegularAndSilenceAlignedStarts) {
    auto shortOne = over(std::vector<float>(200000, 0.1f));
    EXPECT_EQ(shortOne.regularChunkStarts(207360), (std::vector<Decision>{{0, false}}));
    EXPECT_EQ(shortOne.silenceAlignedChunkStarts(239360, 207360, true), (std::vector<Decision>{{0, false}}));
    auto longOne = over(std::vector<float>(207360 * 2, 0.1f));
    EXPECT_EQ(longOne.regularChunkStarts(207360), (std::vector<Decision>{{0, false}, {207360, false}}));

    // A pause 1.25 s before the grid position: the window starts inside it.
    auto paused = over(toneWithSilences(500000, 0.2f, {{207360 - 24000, 207360 - 16000}}));
    const auto starts = paused.silenceAlignedChunkStarts(239360, 207360, false);
    ASSERT_EQ(starts.size(), 3u);
    EXPECT_GE(starts[1].start, 207360 - 24000);
    EXPECT_LE(starts[1].start, 207360 - 16000);
    // A pause past the end of the previous window (less the coverage margin) is out of reach.
    auto late = over(toneWithSilences(500000, 0.2f, {{235360, 243360}}));
    EXPECT_EQ(late.silenceAlignedChunkStarts(239360, 207360, false)[1].start, 207360);
    EXPECT_EQ(starts[1].start % 1280, 0);
    EXPECT_FALSE(starts[1].useWarmupPrefix);
    // Continuous sound: no clear silence and no quiet frame nearby, so the grid position stays.
    auto loud = over(toneWithSilences(500000, 0.2f, {}));
    const auto grid = loud.silenceAlignedChunkStarts(239360, 207360, true);
    ASSERT_EQ(grid.size(), 3u);
    EXPECT_EQ(grid[1], (Decision{207360, false}));
}

TEST(ChunkLayoutTest, BoundaryCandidates) {
    // Frames 1..8 with energies chosen per frame: 3 and 5 tie for the quietest.
    std::vector<float> s(1280 * 10, 0.0f);
    const float level[] = {0, 0.9f, 0.8f, 0.1f, 0.7f, 0.1f, 0.6f, 0.5f, 0.4f, 0.3f};
    for (int f = 0; f < 10; ++f)
        for (int i = -100; i < 100; ++i)
            if (f * 1280 + i >= 0) s[f * 1280 + i] = level[f];
    auto p = over(s);
    const auto best = p.bestBoundaryCandidate(4, 2, 0, 100000, 100);
    EXPECT_EQ(best.start, 3 * 1280);  // equal scores: the earlier frame
    // Candidates 2..6 scored 0.64, 0.01, 0.49, 0.01, 0.36 (in frame order): the median is 0.36.
    EXPECT_NEAR(best.medianScore, 0.36f, 1e-4);
    // Four candidates: the upper median, the third smallest.
    const auto four = p.bestBoundaryCandidate(3, 2, 1280, 100000, 100);  // frames 2..5
    EXPECT_NEAR(four.medianScore, 0.49f, 1e-4);
    // Nothing admissible: the default start, the greatest float, median 0.
    const auto none = p.bestBoundaryCandidate(4, 1, 6 * 1280, 6 * 1280, 100);
    EXPECT_EQ(none.start, 6 * 1280);
    EXPECT_EQ(none.score, std::numeric_limits<float>::max());
    EXPECT_EQ(none.medianScore, 0);
    for (std::int64_t f = 1; f < 9; ++f) {
        const auto c = p.bestBoundaryCandidate(f, 3, 2 * 1280, 6 * 1280, 100);
        EXPECT_GT(c.start, 2 * 1280);
        EXPECT_LE(c.start, 6 * 1280);
    }
}

TEST(ChunkLayoutTest, WarmupDecisions) {
    auto quietAfter = over(toneWithSilences(20000, 0.2f, {{5000, 20000}}));
    EXPECT_FALSE(quietAfter.shouldUseWarmupPrefix(5120));
    EXPECT_TRUE(quietAfter.shouldUseWarmupPrefix(2560));
    EXPECT_TRUE(quietAfter.shouldUseWarmupPrefix(19000));  // the recording ends before 0.2 s of silence

    using CP = ChunkProcessor;
    EXPECT_EQ(CP::lastChunkWarmupSamples(0, 0, 239360, 300000, 300000), 0);           // first window
    EXPECT_EQ(CP::lastChunkWarmupSamples(20480, 0, 239360, 300000, 300000), 0);       // ends before the end
    EXPECT_EQ(CP::lastChunkWarmupSamples(207360, 0, 239360, 300000, 200000), 0);      // no speech left
    // Remaining speech 92640: 114 spare frames, fewer than the 162 whole frames before the start.
    EXPECT_EQ(CP::lastChunkWarmupSamples(207360, 0, 239360, 300000, 300000), 114 * 1280);
    EXPECT_EQ(CP::lastChunkWarmupSamples(12800, 0, 239360, 100000, 100000), 12800);   // never before sample 0
}

TEST(SeamGapRepairTest, ThresholdNeighboursAndCandidates) {
    EXPECT_FLOAT_EQ(over(std::vector<float>(64000, 0.0f)).adaptiveSpeechRmsThreshold(), 0.008f);
    EXPECT_FLOAT_EQ(over(std::vector<float>(64000, 0.0001f)).adaptiveSpeechRmsThreshold(), 0.0005f);
    EXPECT_NEAR(over(std::vector<float>(64000, 0.02f)).adaptiveSpeechRmsThreshold(), 0.006f, 1e-6);

    const Vocabulary v{{1, M + "we"}, {2, "."}, {3, M + ","}, {4, M + "go"}, {5, "ing"}, {6, M + "We"}, {7, M + "home"}};
    using E = ChunkProcessor::TokenEntry;
    const ChunkProcessor::TokenList list{{1, 10, 1, 1}, {2, 11, 1, 1}, {3, 12, 1, 1}, {4, 40, 1, 1}, {2, 41, 1, 1}};
    EXPECT_EQ(ChunkProcessor::wordNeighbor(list, 2, -1, v).token, 1);  // past the punctuation
    EXPECT_EQ(ChunkProcessor::wordNeighbor(list, 3, +1, v).token, 4);  // content: itself
    EXPECT_EQ(ChunkProcessor::wordNeighbor(list, 4, +1, v).token, 2);  // the edge of the list

    const auto safe = ChunkProcessor::spliceSafeTokenIds(v);
    const E lead{1, 12, 1, 1};
    const E tail{7, 40, 1, 1};
    ChunkProcessor::WindowTokens window{{5, 6, 4, 7, 4}, {14, 15, 20, 36, 39}, {1, 1, 1, 1, 1}, {1, 1, 1, 1, 1}};
    // ing (a continuation) is trimmed, We repeats "we" up to case within 6 frames, home repeats
    // the tail, and the token at the gap's last frame is left out.
    const auto candidate = ChunkProcessor::spliceCandidate(window, 13, 40, lead, tail, safe, v);
    ASSERT_EQ(candidate.size(), 1u);
    EXPECT_EQ(candidate[0], (E{4, 20, 1, 1}));
    ChunkProcessor::WindowTokens punctuationFirst{{3, 4}, {20, 22}, {1, 1}, {0, 0}};
    const auto trimmed = ChunkProcessor::spliceCandidate(punctuationFirst, 13, 40, lead, tail, safe, v);
    ASSERT_EQ(trimmed.size(), 1u);
    EXPECT_EQ(trimmed[0].token, 4);
}

TEST(DualDecodeTest, ArbitrationRule) {
    ChunkProcessor p;
    const auto tally = [](std::size_t n, double meanConfidence, int firstFrame = 0) {
        ChunkProcessor::ProbeTally t;
        t.tokenCount = n;
        t.confidenceSum = meanConfidence * static_cast<double>(n);
        ChunkProcessor::TokenList tokens;
        for (std::size_t i = 0; i < n; ++i) tokens.push_back({static_cast<int>(i), firstFrame + 10 * static_cast<int>(i), 0, 0});
        t.windows.push_back(tokens);
        return t;
    };
    struct Case {
        const char* name;
        ChunkProcessor::ProbeTally a, b, c;
        char expected;
    };
    // C agrees on the first tokens of A (same ids at the same frames); 100 → 120 is 20% more.
    const std::vector<Case> cases{
        {"no A tokens", tally(0, 0), tally(50, 0.9), tally(80, 0.9), 'A'},
        {"C: 20% more, agreeing, 0.02 below", tally(100, 0.90), tally(100, 0.90), tally(120, 0.88), 'C'},
        {"C 0.04 below is not chosen", tally(100, 0.90), tally(100, 0.90), tally(120, 0.86), 'A'},
        {"B/A 0.5 picks A", tally(100, 0.80), tally(50, 0.95), tally(100, 0.80), 'A'},
        {"B/A 0.85 and more confident picks B", tally(100, 0.800), tally(85, 0.802), tally(100, 0.8), 'B'},
        {"B/A 0.95 picks A", tally(100, 0.80), tally(95, 0.95), tally(100, 0.8), 'A'},
    };
    for (const auto& c : cases) EXPECT_EQ(p.arbitrate(c.a, c.b, c.c).layout, c.expected) << c.name;

    // C agreeing with too few of A's tokens is not chosen.
    EXPECT_EQ(p.arbitrate(tally(100, 0.9), tally(100, 0.9), tally(120, 0.9, 500)).layout, 'A');

    const auto single = p.arbitrate({}, {}, {});
    EXPECT_EQ(single.logLine,
              "[dual-decode probe] A=(n=0, conf=-inf) B=(n=0, conf=-inf) C=(n=0, conf=-inf) B/A=1 C/A=1 C-agree=1 -> A");
}
