#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "streaming/UnifiedBatchLayout.hpp"
#include "streaming/UnifiedMelExtractor.hpp"
#include "streaming/UnifiedStreamingWindower.hpp"
#include "streaming/UnifiedTokenTimings.hpp"

using namespace vocalith;

TEST(UnifiedBatchLayout, GeometryAndChunkStarts) {
    const UnifiedBatchLayout layout{UnifiedConfig{}};
    EXPECT_EQ(layout.windowSamples(), 239360);
    EXPECT_EQ(layout.overlapSamples(), 32000);
    EXPECT_EQ(layout.stepSamples(), 207360);
    using V = std::vector<std::int64_t>;
    EXPECT_EQ(layout.chunkStarts(0), V{});
    EXPECT_EQ(layout.chunkStarts(-5), V{});
    EXPECT_EQ(layout.chunkStarts(1), V{0});
    EXPECT_EQ(layout.chunkStarts(207360), V{0});
    EXPECT_EQ(layout.chunkStarts(239360), V{0});  // second start's audio lies within the overlap
    EXPECT_EQ(layout.chunkStarts(240000), (V{0, 207360}));
    EXPECT_EQ(layout.chunkStarts(480000), (V{0, 207360, 414720}));
    // A start whose audio would lie entirely in the previous overlap is skipped.
    EXPECT_EQ(layout.chunkStarts(207360 + 32000), V{0});
    EXPECT_EQ(layout.chunkStarts(207360 + 32001), (V{0, 207360}));
}

namespace {
UnifiedConfig config2080() { return UnifiedConfig{}; }
}  // namespace

TEST(UnifiedStreamingWindower, FirstWindowsOf2080Variant) {
    UnifiedStreamingWindower w{config2080()};
    EXPECT_FALSE(w.nextWindow(33279, false));
    auto first = w.nextWindow(33280, false);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, (UnifiedStreamingWindower::Plan{0, 33280, 0, 13}));
    EXPECT_FALSE(w.nextWindow(33280 + 16639, false));
    auto second = w.nextWindow(33280 + 16640, false);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->endSample, 49920);
    EXPECT_EQ(second->startSample, 0);
    // Far into the stream the window keeps 122880 samples, starting on a frame boundary.
    UnifiedStreamingWindower late{config2080()};
    late.consumedSamples = 200000;
    auto plan = late.nextWindow(300000, false);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->endSample, 216640);
    EXPECT_EQ(plan->startSample % 1280, 0);
    EXPECT_EQ(plan->startSample, (216640 - 122880 + 1279) / 1280 * 1280);
    EXPECT_EQ(plan->startFrame, plan->startSample / 1280);
}

TEST(UnifiedStreamingWindower, FinalFlushCases) {
    {  // nothing received
        UnifiedStreamingWindower w{config2080()};
        EXPECT_FALSE(w.nextWindow(0, true));
        EXPECT_FALSE(w.finalFlushEmitted);
    }
    {  // exactly one first window, finished at once: one final window with no trailing frames
        UnifiedStreamingWindower w{config2080()};
        auto plan = w.nextWindow(33280, true);
        ASSERT_TRUE(plan);
        EXPECT_EQ(*plan, (UnifiedStreamingWindower::Plan{0, 33280, 0, 0}));
        EXPECT_TRUE(w.finalFlushEmitted);
        EXPECT_FALSE(w.nextWindow(33280, true));
    }
    {  // all audio consumed by normal windows: the final window re-ends there for the look-ahead
        UnifiedStreamingWindower w{config2080()};
        ASSERT_TRUE(w.nextWindow(33280, false));
        auto plan = w.nextWindow(33280, true);
        ASSERT_TRUE(plan);
        EXPECT_EQ(plan->endSample, 33280);
        EXPECT_EQ(plan->trailingContextFrames, 0);
        EXPECT_FALSE(w.nextWindow(33280, true));
    }
    {  // short remainder
        UnifiedStreamingWindower w{config2080()};
        auto plan = w.nextWindow(5000, true);
        ASSERT_TRUE(plan);
        EXPECT_EQ(plan->endSample, 5000);
        EXPECT_TRUE(w.finalFlushEmitted);
    }
    {  // final with more than a chunk pending: a normal window first, then the final one
        UnifiedStreamingWindower w{config2080()};
        auto a = w.nextWindow(40000, true);
        ASSERT_TRUE(a);
        EXPECT_EQ(a->endSample, 33280);
        EXPECT_EQ(a->trailingContextFrames, 13);
        EXPECT_FALSE(w.finalFlushEmitted);
        auto b = w.nextWindow(40000, true);
        ASSERT_TRUE(b);
        EXPECT_EQ(b->endSample, 40000);
        EXPECT_EQ(b->trailingContextFrames, 0);
    }
    {  // final window exactly at a chunk boundary
        UnifiedStreamingWindower w{config2080()};
        ASSERT_TRUE(w.nextWindow(33280, false));
        auto plan = w.nextWindow(49920, true);
        ASSERT_TRUE(plan);
        EXPECT_EQ(plan->endSample, 49920);
        EXPECT_TRUE(w.finalFlushEmitted);
        EXPECT_EQ(plan->trailingContextFrames, 0);
    }
}

TEST(UnifiedMelExtractor, NormalizePerFeatureEdgeCases) {
    const int nMels = 2;
    {  // no valid frame: everything becomes zero
        std::vector<float> v{1, 2, 3, 4, 5, 6};
        UnifiedMelExtractor::normalizePerFeature(v, nMels, 3, 0);
        EXPECT_EQ(v, std::vector<float>(6, 0.0f));
    }
    {  // one valid frame: divisor 1, std = epsilon, the value normalises to 0; later frames zeroed
        std::vector<float> v{7, -3, 1, 2, 5, 9};
        UnifiedMelExtractor::normalizePerFeature(v, nMels, 3, 1);
        EXPECT_EQ(v, std::vector<float>(6, 0.0f));
    }
    {  // two valid frames out of three, bin 0 holds 1 and 3: mean 2, var (1+1)/1 = 2
        std::vector<float> v{1, 10, 3, 10, 100, 100};
        UnifiedMelExtractor::normalizePerFeature(v, nMels, 3, 2);
        const float s = std::sqrt(2.0f) + 0.00001f;
        EXPECT_FLOAT_EQ(v[0], -1.0f / s);
        EXPECT_FLOAT_EQ(v[2], 1.0f / s);
        EXPECT_FLOAT_EQ(v[1], 0.0f);  // constant bin
        EXPECT_FLOAT_EQ(v[3], 0.0f);
        EXPECT_FLOAT_EQ(v[4], 0.0f);  // past the valid frames
        EXPECT_FLOAT_EQ(v[5], 0.0f);
    }
}

TEST(UnifiedMelExtractor, FeaturesShapeAndValidLength) {
    const UnifiedMelExtractor extractor(128, 122880);
    EXPECT_EQ(extractor.totalFrames(), 769);
    std::vector<float> window(122880, 0.0f);
    for (std::size_t i = 0; i < 16000; ++i) window[i] = std::sin(static_cast<float>(i) * 0.05f);
    auto features = extractor.features(window, 16000);
    EXPECT_EQ(features.mel->shape(), (platform::coreml::Shape{1, 128, 769}));
    EXPECT_EQ(features.length->data<std::int32_t>()[0], 100);
    const float* mel = features.mel->data<float>();
    double sum = 0;
    for (int t = 0; t < 100; ++t) sum += mel[5 * 769 + t];
    EXPECT_NEAR(sum / 100, 0.0, 1e-3);      // standardised over the valid frames
    EXPECT_FLOAT_EQ(mel[5 * 769 + 100], 0.0f);  // invalid frames are zero

    auto tiny = extractor.features(window, 159);
    EXPECT_EQ(tiny.length->data<std::int32_t>()[0], 0);
    const auto values = tiny.mel->floatValues();
    EXPECT_TRUE(std::all_of(values.begin(), values.end(), [](float x) { return x == 0.0f; }));
}

TEST(UnifiedTokenTimings, ClippingAndMissingPieces) {
    const Vocabulary vocab{{1, "\xE2\x96\x81hi"}, {2, "yo"}};
    std::vector<UnifiedDecodedToken> tokens{{1, 3, 0.9f, 0}, {2, 3, 0.8f, 0}, {99, 4, 0.5f, 0}, {2, 4, 0.7f, 0}};
    auto timings = unifiedTokenTimings(tokens, 0.08, vocab, std::nullopt);
    ASSERT_EQ(timings.size(), 3u);  // id 99 has no piece
    EXPECT_EQ(timings[0].token, " hi");
    EXPECT_DOUBLE_EQ(timings[0].startTime, 0.24);
    EXPECT_DOUBLE_EQ(timings[0].endTime, 0.24);  // same-frame follower clips it back to its start
    EXPECT_DOUBLE_EQ(timings[1].endTime, 0.32);  // the next timing starts exactly at its end
    EXPECT_DOUBLE_EQ(timings[2].startTime, 0.32);
    EXPECT_NEAR(timings[2].endTime, 0.40, 1e-12);
    EXPECT_FLOAT_EQ(timings[2].confidence, 0.7f);

    auto clipped = unifiedTokenTimings(tokens, 0.08, vocab, 0.35);
    EXPECT_DOUBLE_EQ(clipped.back().endTime, 0.35);
    auto clippedToStart = unifiedTokenTimings(tokens, 0.08, vocab, 0.1);
    EXPECT_DOUBLE_EQ(clippedToStart.back().endTime, 0.32);
    EXPECT_TRUE(unifiedTokenTimings(tokens, 0.08, {}, std::nullopt).empty());
}
