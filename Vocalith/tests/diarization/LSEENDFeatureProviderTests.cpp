#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>

#include "diarization/lseend/LSEENDError.hpp"
#include "diarization/lseend/LSEENDFeatureProvider.hpp"
#include "diarization/lseend/StreamingChunkQueue.hpp"

using namespace vocalith;

namespace {

std::vector<float> ramp(std::size_t n, float from = 1.0f) {
    std::vector<float> v(n);
    std::iota(v.begin(), v.end(), from);
    return v;
}

std::vector<float> tone(std::size_t n, double hz, double rate, std::size_t phase = 0) {
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = 0.5f * static_cast<float>(std::sin(2 * M_PI * hz * double(i + phase) / rate));
    return v;
}

// The small sizes worked through by hand: mel chunk 8 frames with 3 + 2 of context, audio chunk
// 32 samples with 8 + 4, 28 flush samples, mask [0, 1, 1, 1, 1].
LSEENDMetadata worked(std::int64_t convDelay = 1) {
    LSEENDMetadata m;
    m.chunkSize = 4;
    m.frameDurationSeconds = 0.01f;
    m.maxSpeakers = 2;
    m.sampleRate = 1600;
    m.maxNspks = 2;
    m.hopLength = 4;
    m.winLength = 16;
    m.nMels = 5;
    m.contextSize = 3;
    m.subsampling = 2;
    m.convDelay = convDelay;
    m.nUnits = 4;
    m.nHeads = 2;
    m.encNLayers = 1;
    m.decNLayers = 1;
    m.convKernelSize = 2;
    return m;
}

std::vector<float> mask(const LSEENDInput& in) {
    std::vector<float> v(static_cast<std::size_t>(in.decoderMask()->count()));
    in.decoderMask()->copyDenseTo(v.data());
    return v;
}

std::vector<float> mel(const LSEENDInput& in) {
    std::vector<float> v(static_cast<std::size_t>(in.melFeatures()->count()));
    in.melFeatures()->copyDenseTo(v.data());
    return v;
}

}  // namespace

TEST(StreamingChunkQueue, ChunksOverlapByTheirContext) {
    StreamingChunkQueue q(8, 3, 2, 5);
    EXPECT_EQ(q.paddedChunkFloats(), 65);
    EXPECT_EQ(q.chunkFloats(), 40);
    EXPECT_EQ(q.contextFloats(), 25);
    EXPECT_EQ(q.unreadFloats(), 15);  // the left context starts as zeros
    EXPECT_FALSE(q.isEmpty());
    EXPECT_FALSE(q.popNextChunk());

    q.append(ramp(90));  // 105 unread: two chunks need 105
    EXPECT_EQ(q.readyChunks(), 2);
    auto first = q.popNextChunk();
    ASSERT_TRUE(first);
    ASSERT_EQ(first->size(), 65u);
    EXPECT_EQ((*first)[14], 0.0f);
    EXPECT_EQ((*first)[15], 1.0f);
    EXPECT_EQ((*first)[64], 50.0f);
    auto second = q.popNextChunk();
    ASSERT_TRUE(second);
    EXPECT_EQ((*second)[0], 26.0f);  // the first chunk's last 25 floats lead the second
    EXPECT_EQ(q.unreadFloats(), 25);
    EXPECT_FALSE(q.hasChunk());
    EXPECT_FALSE(q.popNextChunk());
}

TEST(StreamingChunkQueue, ReadyChunksAndPopAll) {
    struct Case {
        std::size_t appended;
        std::int64_t ready;
    };
    // Unread = 15 + appended; ready = (unread - 25) / 40, never negative.
    for (auto c : {Case{0, 0}, Case{9, 0}, Case{10, 0}, Case{49, 0}, Case{50, 1}, Case{110, 2}, Case{130, 3}}) {
        StreamingChunkQueue q(8, 3, 2, 5);
        q.append(ramp(c.appended));
        EXPECT_EQ(q.readyChunks(), c.ready) << c.appended;
        EXPECT_EQ(q.hasChunk(), c.ready > 0) << c.appended;
    }
    // 2.5 chunks beyond the context: two chunks come out as one slice, the rest stays.
    StreamingChunkQueue q(8, 3, 2, 5);
    q.append(ramp(110));
    auto all = q.popAllChunks();
    ASSERT_TRUE(all);
    EXPECT_EQ(all->size(), 2u * 40 + 25);
    EXPECT_EQ(all->back(), 90.0f);
    EXPECT_EQ(q.unreadFloats(), 45);
    EXPECT_EQ(q.readyChunks(), 0);
    EXPECT_FALSE(q.popAllChunks());
}

TEST(StreamingChunkQueue, ConsumedFloatsDropOnlyWhenTheBufferWouldGrowAndResetRefills) {
    StreamingChunkQueue q(2, 1, 0, 1);  // padded 3, buffer room for 6
    q.append(ramp(4));
    ASSERT_TRUE(q.popNextChunk());
    EXPECT_EQ(q.head(), 2);
    q.append(ramp(1, 5));  // fits the reserved room: the prefix stays
    EXPECT_EQ(q.head(), 2);
    q.append(ramp(4, 6));  // would grow: the consumed prefix goes first
    EXPECT_EQ(q.head(), 0);
    EXPECT_EQ(q.unreadFloats(), 8);
    EXPECT_EQ(q.buffer().front(), 2.0f);
    auto c = q.popNextChunk();
    EXPECT_EQ(std::vector<float>(c->begin(), c->end()), (std::vector<float>{2, 3, 4}));

    q.reset();
    EXPECT_EQ(q.unreadFloats(), 1);
    EXPECT_EQ(q.buffer(), std::vector<float>{0.0f});
    StreamingChunkQueue none(2, 0, 0, 1);
    EXPECT_TRUE(none.isEmpty());
    // A negative context gives chunks shorter than their advance; the head stays in the buffer.
    StreamingChunkQueue shortChunks(4, 0, -1, 1);
    shortChunks.append(ramp(3));
    ASSERT_TRUE(shortChunks.popNextChunk());
    EXPECT_EQ(shortChunks.unreadFloats(), 0);
}

TEST(LSEENDFeatureProvider, WorkedExampleSizesWindowsAndWarmUp) {
    LSEENDFeatureProvider p(worked());
    EXPECT_EQ(p.flushSampleCount(), 28);
    EXPECT_EQ(p.decoderMask(), (std::vector<float>{0, 1, 1, 1, 1}));
    EXPECT_EQ(p.audioQueue().unreadFloats(), 8);
    EXPECT_EQ(p.audioQueue().paddedChunkFloats(), 44);
    EXPECT_EQ(p.melQueue().paddedChunkFloats(), 65);

    p.enqueueAudio(tone(35, 200, 1600), std::nullopt, true);
    EXPECT_EQ(p.cmnCount(), 0);  // one sample short of the first audio chunk
    p.enqueueAudio(tone(1, 200, 1600, 35), std::nullopt, true);
    EXPECT_EQ(p.cmnCount(), 8);
    EXPECT_EQ(p.readyChunks(), 0);
    EXPECT_EQ(p.emitNextChunk(), nullptr);  // 3 + 8 mel frames of the 13 a chunk needs
    p.enqueueAudio(tone(32, 200, 1600, 36), std::nullopt, true);
    EXPECT_EQ(p.readyChunks(), 1);
    LSEENDInput* in = p.emitNextChunk();
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(mask(*in), (std::vector<float>{0, 1, 1, 1}));
    EXPECT_EQ(in->warmupFrames(), 1);
    const auto first = mel(*in);
    // Three left-context frames of zeros, then the first frame equals its own running mean.
    for (std::size_t i = 0; i < 4 * 5; ++i) EXPECT_EQ(first[i], 0.0f) << i;
    EXPECT_TRUE(std::any_of(first.begin() + 20, first.begin() + 25, [](float v) { return v != 0.0f; }));
    p.enqueueAudio(tone(64, 200, 1600, 68), std::nullopt, true);
    for (int k = 0; k < 2; ++k) {
        in = p.emitNextChunk();
        ASSERT_NE(in, nullptr);
        EXPECT_EQ(mask(*in), (std::vector<float>{1, 1, 1, 1}));
        EXPECT_EQ(in->warmupFrames(), 0);
    }
    EXPECT_EQ(p.emitNextChunk(), nullptr);
}

TEST(LSEENDFeatureProvider, ConvDelayBeyondOneChunkSpreadsTheZeros) {
    LSEENDFeatureProvider p(worked(6));  // mask: six zeros, four ones
    p.enqueueAudio(std::vector<float>(36 + 32 * 4, 0.1f));
    const std::vector<std::vector<float>> windows = {{0, 0, 0, 0}, {0, 0, 1, 1}, {1, 1, 1, 1}};
    const std::int64_t warm[] = {4, 2, 0};
    for (int k = 0; k < 3; ++k) {
        LSEENDInput* in = p.emitNextChunk();
        ASSERT_NE(in, nullptr) << k;
        EXPECT_EQ(mask(*in), windows[k]) << k;
        EXPECT_EQ(in->warmupFrames(), warm[k]) << k;
    }
}

TEST(LSEENDFeatureProvider, SilenceIsTheLogFloorAndDrainCompletesTheChunk) {
    LSEENDFeatureProvider p(worked());
    // A fresh provider holds 8 unread samples: 28 flush zeros and 8 more make one whole chunk.
    p.drainRightContextWithSilence(false);
    EXPECT_EQ(p.audioQueue().unreadFloats(), 44);
    EXPECT_EQ(p.cmnCount(), 0);
    p.drainRightContextWithSilence(true);  // 44 + 28 + 4 = 76: two chunks
    EXPECT_EQ(p.audioQueue().unreadFloats(), 12);
    EXPECT_EQ(p.cmnCount(), 16);
    // log10 of the 1e-10 floor in every bin, so the normalised frames are exactly zero.
    for (float v : p.cmnMean()) EXPECT_NEAR(v, -10.0f, 1e-4f);
    LSEENDInput* in = p.emitNextChunk();
    ASSERT_NE(in, nullptr);
    for (float v : mel(*in)) EXPECT_NEAR(v, 0.0f, 1e-4f);
}

TEST(LSEENDFeatureProvider, ResamplesOnlyWhenTheRateDiffers) {
    LSEENDFeatureProvider p(worked());
    const auto audio = tone(20, 100, 1600);
    p.enqueueAudio(audio, 1600.0, false);
    const auto q = p.audioQueue();
    EXPECT_EQ(std::vector<float>(q.buffer().end() - 20, q.buffer().end()), audio);
    p.enqueueAudio(tone(400, 100, 3200), 3200.0, false);
    EXPECT_NEAR(static_cast<double>(p.audioQueue().unreadFloats()), 8 + 20 + 200, 2);
    EXPECT_THROW(p.enqueueAudio(audio, -5.0, false), std::runtime_error);
    EXPECT_NEAR(static_cast<double>(p.audioQueue().unreadFloats()), 228, 2);
}

TEST(LSEENDFeatureProvider, SnapshotResumesAndRollbackRestores) {
    const auto audio = tone(36 + 32 * 5, 230, 1600);
    LSEENDFeatureProvider a(worked());
    a.enqueueAudio(std::vector<float>(audio.begin(), audio.begin() + 100));
    ASSERT_NE(a.emitNextChunk(), nullptr);
    a.emitNextChunk()->state().encRetScale->setValue(0, 7.0);  // stands for the model's update
    const auto snap = a.takeSnapshot();

    LSEENDFeatureProvider b(worked(), snap);
    EXPECT_EQ(b.emitNextChunk(), nullptr);
    const std::vector<float> rest(audio.begin() + 100, audio.end());
    a.enqueueAudio(rest);
    b.enqueueAudio(rest);
    for (int k = 0; k < 3; ++k) {
        LSEENDInput* x = a.emitNextChunk();
        LSEENDInput* y = b.emitNextChunk();
        ASSERT_TRUE(x && y) << k;
        EXPECT_EQ(mel(*x), mel(*y)) << k;
        EXPECT_EQ(mask(*x), mask(*y)) << k;
        EXPECT_EQ(y->state().encRetScale->value(0), 7.0);
    }
    EXPECT_EQ(a.cmnMean(), b.cmnMean());

    // Keeping the state restores only queues, mean, count and mask position.
    LSEENDFeatureProvider c(worked());
    c.enqueueAudio(std::vector<float>(68, 0.2f));
    const auto cSnap = c.takeSnapshot();
    ASSERT_NE(c.emitNextChunk(), nullptr);
    c.enqueueAudio(std::vector<float>(64, 0.3f));
    c.emitNextChunk()->state().encRetScale->setValue(0, 9.0);
    c.rollback(cSnap, true);
    EXPECT_EQ(c.cmnCount(), 16);
    EXPECT_EQ(c.decoderMaskEnd(), 0);
    EXPECT_EQ(c.audioQueue().unreadFloats(), cSnap.audioQueue.unreadFloats());
    LSEENDInput* kept = c.emitNextChunk();
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(mask(*kept), (std::vector<float>{0, 1, 1, 1}));
    EXPECT_EQ(kept->state().encRetScale->value(0), 9.0);
    EXPECT_EQ(c.emitNextChunk(), nullptr);
    c.rollback(cSnap, false);
    LSEENDInput* restored = c.emitNextChunk();
    ASSERT_NE(restored, nullptr);
    EXPECT_EQ(mask(*restored), (std::vector<float>{0, 1, 1, 1}));
    EXPECT_EQ(restored->state().encRetScale->value(0), 0.0);

    c.reset();
    EXPECT_EQ(c.cmnCount(), 0);
    EXPECT_EQ(c.decoderMaskEnd(), 0);
    EXPECT_EQ(c.audioQueue().unreadFloats(), 8);
    EXPECT_EQ(c.melQueue().unreadFloats(), 15);
    for (float v : c.cmnMean()) EXPECT_EQ(v, 0.0f);
}

TEST(LSEENDFeatureProvider, RejectsSizesThatCannotBeCut) {
    auto m = worked();
    m.contextSize = 0;  // mel right context 0 - 2 + 1 < 0
    EXPECT_THROW(LSEENDFeatureProvider{m}, LSEENDError);
    m = worked();
    m.hopLength = 32;  // hop beyond the transform: audio chunks would skip samples
    EXPECT_THROW(LSEENDFeatureProvider{m}, LSEENDError);
}
