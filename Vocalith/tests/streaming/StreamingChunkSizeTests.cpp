#include <gtest/gtest.h>

#include "streaming/EouDebounce.hpp"
#include "streaming/StreamingChunkSize.hpp"

using namespace vocalith;

TEST(StreamingChunkSize, GeometryTable) {
    struct Row {
        StreamingChunkSize size;
        int chunk, shift, ms, mel, valid, pre;
        const char* folder;
        int frameMs;
    };
    const Row rows[] = {
        {StreamingChunkSize::ms160, 2560, 1280, 160, 17, 2, 16, "160ms", 40},
        {StreamingChunkSize::ms320, 10080, 5120, 630, 64, 4, 9, "320ms", 80},
        {StreamingChunkSize::ms1280, 20480, 20480, 1280, 129, 16, 16, "1280ms", 80},
    };
    ASSERT_EQ(allStreamingChunkSizes.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& r = rows[i];
        EXPECT_EQ(allStreamingChunkSizes[i], r.size);
        EXPECT_EQ(chunkSamples(r.size), r.chunk);
        EXPECT_EQ(shiftSamples(r.size), r.shift);
        EXPECT_EQ(durationMs(r.size), r.ms);
        EXPECT_EQ(durationMs(r.size), chunkSamples(r.size) / 16);
        EXPECT_EQ(melFrames(r.size), r.mel);
        EXPECT_EQ(melFrames(r.size), (chunkSamples(r.size) + 112) / 160 + 1);
        EXPECT_EQ(validOutputLen(r.size), r.valid);
        EXPECT_EQ(preCacheSize(r.size), r.pre);
        EXPECT_EQ(modelSubdirectory(r.size), r.folder);
        EXPECT_EQ(shiftSamples(r.size) / validOutputLen(r.size) / 16, r.frameMs);
    }
}

TEST(EouDebounce, DecisionTable) {
    struct Case {
        bool tokens, signal;
        std::int64_t total;
        std::optional<std::int64_t> anchor;
        bool confirmed;
        std::int64_t debounceMs;
        std::optional<std::int64_t> wantAnchor;
        bool wantConfirm;
    };
    const Case cases[] = {
        {true, true, 40960, 20480, false, 1280, std::nullopt, false},   // speech clears a pending end
        {false, false, 40960, std::nullopt, false, 1280, std::nullopt, false},
        {false, true, 20480, std::nullopt, false, 1280, 20480, false},  // a new signal anchors here
        {false, true, 20480, std::nullopt, false, 0, 20480, true},      // debounce 0 confirms at once
        {false, false, 40960, 20480, false, 1280, 20480, true},         // 1280 ms later, no signal needed
        {false, false, 40959, 20480, false, 1280, 20480, false},        // 1279.9 ms is not enough
        {false, true, 40960, 20480, true, 1280, 20480, false},          // confirmed once: no more
        {false, false, 6400 + 20480, 6400, false, 1280, 6400, true},    // ms160: 16 chunks of 1280
        {false, false, 6400 + 19200, 6400, false, 1280, 6400, false},   // 15 chunks
    };
    for (const auto& c : cases) {
        auto d = evaluateEouDebounce(c.tokens, c.signal, c.total, c.anchor, c.confirmed, c.debounceMs, 16000);
        EXPECT_EQ(d.anchor, c.wantAnchor) << c.total;
        EXPECT_EQ(d.confirm, c.wantConfirm) << c.total;
    }
}
