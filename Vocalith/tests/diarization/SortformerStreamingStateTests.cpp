#include <gtest/gtest.h>

#include "diarization/SortformerError.hpp"
#include "diarization/SortformerFeatureLoader.hpp"
#include "diarization/SortformerStateUpdater.hpp"

using namespace vocalith;

namespace {

constexpr std::int64_t S = 4, D = 512;

std::vector<float> window(std::int64_t rows, float base) {
    std::vector<float> e(static_cast<std::size_t>(rows * D), 0.0f);
    for (std::int64_t r = 0; r < rows; ++r) e[r * D] = base + static_cast<float>(r);
    return e;
}

// Packed predictions: every row speaker `slot` at p.
std::vector<float> preds(std::int64_t rows, int slot, float p) {
    std::vector<float> v(static_cast<std::size_t>(rows * S), 0.0f);
    for (std::int64_t r = 0; r < rows; ++r) v[r * S + slot] = p;
    return v;
}

std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const SortformerError& e) {
        return e.what();
    }
    return "no error";
}

}  // namespace

TEST(SortformerStreamingState, FreshAndCleanedUp) {
    const auto c = SortformerConfig::defaultConfig();
    SortformerStreamingState st(c);
    EXPECT_EQ(st.meanSilenceEmbedding, std::vector<float>(D, 0.0f));
    EXPECT_FALSE(st.spkcachePreds);
    EXPECT_FALSE(st.fifoPreds);
    EXPECT_EQ(st.spkcacheLength + st.fifoLength + st.silenceFrameCount, 0);
    st.fifoPreds.emplace(4, 1.0f);
    st.fifoLength = 1;
    st.cleanup();
    EXPECT_FALSE(st.fifoPreds);
    EXPECT_TRUE(st.meanSilenceEmbedding.empty());
    EXPECT_EQ(st.fifoLength, 0);
}

TEST(SortformerFeatureLoader, ChunksWithFullRightContextOnly) {
    // 159,888 samples give 1001 feature frames with centre padding.
    const std::vector<float> audio(159888, 0.01f);
    SortformerFeatureLoader loader(SortformerConfig::defaultConfig(), audio);
    EXPECT_EQ(loader.featLength, 1001);
    EXPECT_EQ(loader.numChunks, 19);
    for (int i = 0; i < 19; ++i) {
        auto c = loader.next();
        ASSERT_TRUE(c) << i;
        EXPECT_EQ(c->leftOffset, i == 0 ? 0 : 8);
        EXPECT_EQ(c->chunkLength, i == 0 ? 104 : 112);
        EXPECT_EQ(c->chunkFeatures.size(), static_cast<std::size_t>((i == 0 ? 104 : 112) * 128));
        EXPECT_EQ(c->rightOffset, 56);
    }
    EXPECT_FALSE(loader.next());
    SortformerFeatureLoader tooShort(SortformerConfig::defaultConfig(), std::vector<float>(8000, 0.0f));
    EXPECT_EQ(tooShort.numChunks, 0);
    EXPECT_FALSE(tooShort.next());
}

TEST(SortformerStateUpdater, DefaultGeometryFillsFifoThenCacheThenCompresses) {
    const auto c = SortformerConfig::defaultConfig();
    SortformerStateUpdater u(c);
    SortformerStreamingState st(c);
    int pops = 0;
    for (int i = 0; i < 7; ++i) {
        const std::int64_t rows = st.spkcacheLength + st.fifoLength + 14;
        auto r = u.streamingUpdate(st, window(14, 100.0f * i), preds(rows, i % 4, 0.9f), 1, 7);
        EXPECT_EQ(r.confirmedFrameCount(), 6);
        EXPECT_EQ(r.tentativeFrameCount(), 7);
    }
    EXPECT_EQ(st.fifoLength, 11);  // 42 > 40 pops 31
    EXPECT_EQ(st.spkcacheLength, 31);
    EXPECT_FLOAT_EQ(st.spkcache[0], 1.0f);        // chunk 0, core row 0 (window row 1)
    EXPECT_FLOAT_EQ(st.fifo[0], 100.0f * 5 + 2);  // popped 31 = chunks 0-4 and one core frame of chunk 5
    EXPECT_FALSE(st.spkcachePreds);
    pops = 1;
    while (!st.spkcachePreds) {
        const std::int64_t before = st.spkcacheLength;
        const std::int64_t rows = st.spkcacheLength + st.fifoLength + 14;
        u.streamingUpdate(st, window(14, 1.0f), preds(rows, 1, 0.9f), 1, 7);
        if (st.spkcacheLength != before) ++pops;
    }
    EXPECT_EQ(pops, 7);  // 7 x 31 = 217 > 188
    EXPECT_EQ(st.spkcacheLength, 188);
    EXPECT_EQ(st.spkcache.size(), 188u * D);
    EXPECT_EQ(st.spkcachePreds->size(), 188u * S);
}

TEST(SortformerStateUpdater, ShortOutputsAndEmptyCore) {
    const auto c = SortformerConfig::defaultConfig();
    SortformerStateUpdater u(c);
    SortformerStreamingState st(c);
    EXPECT_EQ(errorOf([&] { u.streamingUpdate(st, window(14, 0), std::vector<float>(55, 0.5f), 1, 7); }),
              "Insufficient preds length: Not enough predictions for tentative predictions in streaming update: 56 > 55");
    EXPECT_EQ(errorOf([&] { u.streamingUpdate(st, window(14, 0), std::vector<float>(20, 0.5f), 1, 7); }),
              "Insufficient preds length: Not enough predictions for chunk in streaming update: 28 > 20");
    EXPECT_EQ(errorOf([&] { u.streamingUpdate(st, window(5, 0), preds(14, 0, 0.5f), 1, 7); }),
              "Insufficient chunk length: Not enough chunk embeddings for streaming update: 4096 > 2560");
    EXPECT_EQ(st.fifoLength, 0);
    // First chunk: extra prediction rows are ignored and the FIFO predictions are the core rows.
    auto r = u.streamingUpdate(st, window(14, 0), preds(20, 2, 0.7f), 1, 7);
    EXPECT_EQ(st.fifoLength, 6);
    ASSERT_TRUE(st.fifoPreds);
    EXPECT_EQ(*st.fifoPreds, r.confirmed);
    EXPECT_EQ(errorOf([&] { u.streamingUpdate(st, window(14, 0), std::vector<float>(10, 0.5f), 1, 7); }),
              "Insufficient preds length: Not enough predictions for FIFO in streaming update: 24 > 10");
    // A window of contexts only: nothing enters the FIFO.
    r = u.streamingUpdate(st, window(8, 0), preds(6 + 8, 0, 0.5f), 1, 7);
    EXPECT_EQ(r.confirmedFrameCount(), 0);
    EXPECT_EQ(r.tentativeFrameCount(), 7);
    EXPECT_EQ(st.fifoLength, 6);
    EXPECT_FLOAT_EQ(SortformerStateUpdater::applySigmoid({0.0f})[0], 0.5f);
    EXPECT_TRUE(SortformerStateUpdater::applySigmoid({}).empty());
}

TEST(SortformerStateUpdater, SilenceProfileAveragesQuietPoppedFrames) {
    // One-frame chunks and a one-frame FIFO: every chunk after the first pops the previous frame,
    // whose probabilities come from the FIFO row of the current model output.
    SortformerConfig c(std::nullopt, SortformerConfig::ModelPrecision::fp16, 1, 0, 0, 1, 188, 1);
    SortformerStateUpdater u(c);
    SortformerStreamingState st(c);
    u.streamingUpdate(st, window(1, 10), preds(1, 0, 0.9f), 0, 0);
    struct Step {
        float fifoRowSum;
        std::int64_t silentFrames;
        float mean;
    };
    // The popped frame's embedding is the previous chunk's: 10, then 20, then 30, 40.
    const Step steps[] = {{0.1f, 1, 10.0f}, {0.2f, 1, 10.0f}, {0.0f, 2, 20.0f}, {0.9f, 2, 20.0f}};
    float next = 20;
    for (const auto& s : steps) {
        // Rows: the cache frames, then the one FIFO frame, then the chunk.
        const std::int64_t C = st.spkcacheLength;
        std::vector<float> p(static_cast<std::size_t>((C + 2) * S), 0.0f);
        p[C * S] = s.fifoRowSum;
        u.streamingUpdate(st, window(1, next), p, 0, 0);
        next += 10;
        EXPECT_EQ(st.silenceFrameCount, s.silentFrames) << s.fifoRowSum;
        EXPECT_FLOAT_EQ(st.meanSilenceEmbedding[0], s.mean) << s.fifoRowSum;
    }
}

TEST(SortformerStateUpdater, CompressionFillsSilenceSlotsWithTheLearnedSilence) {
    // One-frame chunks into a one-frame FIFO, a 16-slot cache with 3 silence slots per speaker.
    SortformerConfig c(std::nullopt, SortformerConfig::ModelPrecision::fp16, 1, 0, 0, 1, 16, 1);
    SortformerStateUpdater u(c);
    SortformerStreamingState st(c);
    for (int t = 0; !st.spkcachePreds; ++t) {
        const std::int64_t C = st.spkcacheLength, F = st.fifoLength;
        auto p = preds(C + F + 1, 0, 0.9f);
        // Frame 1 is silent: it is popped by the update of frame 2, with the FIFO row's probabilities.
        if (t == 2) p[(C + 0) * S + 0] = 0.0f;
        u.streamingUpdate(st, window(1, 10.0f * static_cast<float>(t)), p, 0, 0);
        ASSERT_LT(t, 40);
    }
    EXPECT_EQ(st.silenceFrameCount, 1);
    EXPECT_FLOAT_EQ(st.meanSilenceEmbedding[0], 10.0f);
    ASSERT_EQ(st.spkcacheLength, 16);
    // Speaker 0 keeps its four best frames and its silence slots; the three silent speakers keep
    // only theirs. Every silence slot holds the learned silence and zero probabilities.
    int silenceSlots = 0;
    for (int i = 0; i < 16; ++i) {
        const bool silent = (*st.spkcachePreds)[i * S] == 0.0f;
        if (silent) {
            ++silenceSlots;
            EXPECT_FLOAT_EQ(st.spkcache[i * D], 10.0f) << i;
        }
    }
    EXPECT_EQ(silenceSlots, 12);
    EXPECT_EQ((*st.spkcachePreds)[3 * S], 0.9f);
    EXPECT_EQ((*st.spkcachePreds)[4 * S], 0.0f);
}
