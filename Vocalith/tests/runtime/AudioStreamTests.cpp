#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <numeric>
#include <set>
#include <thread>
#include <vector>

#include "avfoundation/CMSampleBuffer.hpp"
#include "runtime/AudioStream.hpp"

using namespace vocalith;
using Chunking = AudioStreamChunkingStrategy;
using Startup = AudioStreamStartupStrategy;

namespace {
// Samples numbered from `first`, so a chunk shows which stretch of the stream it holds.
std::vector<float> ramp(std::size_t n, float first) {
    std::vector<float> v(n);
    std::iota(v.begin(), v.end(), first);
    return v;
}

struct Received {
    std::vector<std::vector<float>> chunks;
    std::vector<double> times;
};

AudioStream::Consumer collect(Received& r) {
    return [&r](const std::vector<float>& c, double t) {
        r.chunks.push_back(c);
        r.times.push_back(t);
    };
}
}  // namespace

TEST(AudioStream, SizesAndConstructionErrors) {
    AudioStream s(10, 2, 0, Chunking::useFixedSkip, Startup::startSilent, 16000);
    EXPECT_EQ(s.chunkSize(), 160000);
    EXPECT_EQ(s.skipSize(), 32000);
    EXPECT_EQ(s.bufferCapacity(), 192000);
    EXPECT_EQ(s.overlapSize(), 128000);
    EXPECT_DOUBLE_EQ(s.chunkOverlap(), 8.0);

    AudioStream noSkip(1.5, std::nullopt, 0, Chunking::useFixedSkip, Startup::waitForFullChunk, 16000);
    EXPECT_EQ(noSkip.skipSize(), noSkip.chunkSize());
    EXPECT_EQ(noSkip.bufferCapacity(), 2 * noSkip.chunkSize());
    EXPECT_EQ(noSkip.overlapSize(), 0);

    auto kindOf = [](auto&& make) {
        try {
            make();
        } catch (const AudioStreamError& e) {
            return std::optional<AudioStreamError::Kind>(e.kind());
        }
        return std::optional<AudioStreamError::Kind>();
    };
    using K = AudioStreamError::Kind;
    EXPECT_EQ(kindOf([] { AudioStream(2, 3); }), K::invalidChunkSkip);
    EXPECT_EQ(kindOf([] { AudioStream(0.00001, std::nullopt); }), K::invalidChunkDuration);
    EXPECT_EQ(kindOf([] { AudioStream(2, 1, 0, Chunking::useFixedSkip, Startup::startSilent, 16000, 1.0); }), K::bufferTooSmall);
    EXPECT_EQ(kindOf([] { AudioStream(2, 0.00001); }), K::invalidChunkSkip);
    EXPECT_EQ(kindOf([] { AudioStream(NAN, 1); }), K::invalidChunkDuration);
    EXPECT_EQ(kindOf([] { AudioStream(1, 1, 0, Chunking::useFixedSkip, Startup::startSilent, -16000); }), K::invalidChunkDuration);
    EXPECT_EQ(kindOf([] { AudioStream(1, 1, 0, Chunking::useFixedSkip, Startup::startSilent, 16000, INFINITY); }), K::bufferTooSmall);
    // The duration check comes first.
    EXPECT_EQ(kindOf([] { AudioStream(0.00001, 5, 0, Chunking::useFixedSkip, Startup::startSilent, 16000, 0.0); }),
              K::invalidChunkDuration);
}

TEST(AudioStream, StartSilentDeliversAfterOneSkipWithLeadingSilence) {
    // At 10 Hz: chunks of 100 samples every 20.
    AudioStream s(10, 2, 100, Chunking::useFixedSkip, Startup::startSilent, 10);
    Received r;
    s.bind(collect(r));
    s.write(ramp(19, 1));
    EXPECT_TRUE(r.chunks.empty());
    s.write(ramp(1, 20));
    ASSERT_EQ(r.chunks.size(), 1u);
    EXPECT_DOUBLE_EQ(r.times[0], 92.0);
    EXPECT_EQ(std::vector<float>(r.chunks[0].begin(), r.chunks[0].begin() + 80), std::vector<float>(80, 0.0f));
    EXPECT_EQ(std::vector<float>(r.chunks[0].begin() + 80, r.chunks[0].end()), ramp(20, 1));
    s.write(ramp(20, 21));
    ASSERT_EQ(r.chunks.size(), 2u);
    EXPECT_DOUBLE_EQ(r.times[1], 94.0);
    EXPECT_EQ(r.chunks[1].back(), 40.0f);
}

TEST(AudioStream, RampUpGrowsChunksFromTheStreamStart) {
    AudioStream s(10, 2, 5, Chunking::useFixedSkip, Startup::rampUpChunkSize, 10);
    Received r;
    s.bind(collect(r));
    for (int i = 0; i < 8; ++i) s.write(ramp(20, float(i * 20)));
    ASSERT_EQ(r.chunks.size(), 8u);
    const std::size_t sizes[] = {20, 40, 60, 80, 100, 100, 100, 100};
    const double times[] = {5, 5, 5, 5, 5, 7, 9, 11};
    for (std::size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(r.chunks[i].size(), sizes[i]) << i;
        EXPECT_DOUBLE_EQ(r.times[i], times[i]) << i;
        // Every chunk begins at the sample of its start time.
        EXPECT_EQ(r.chunks[i].front(), float((times[i] - 5) * 10)) << i;
    }
}

TEST(AudioStream, WaitForFullChunkAndDirectReads) {
    AudioStream s(1, 0.5, 0, Chunking::useFixedSkip, Startup::waitForFullChunk, 100);
    s.write(ramp(99, 0));
    EXPECT_FALSE(s.hasNewChunk());
    EXPECT_FALSE(s.readChunkIfAvailable());
    s.write(std::list<float>{99.0f});
    EXPECT_TRUE(s.hasNewChunk());
    const auto size = s.withChunkIfAvailable<std::vector<float>>([](const std::vector<float>& c, double t) {
        EXPECT_EQ(t, 0.0);
        return c.size();
    });
    EXPECT_EQ(size, std::optional<std::size_t>(100));
    EXPECT_FALSE(s.readChunkIfAvailable());
    s.write(ramp(50, 100));
    const auto next = s.readChunkIfAvailable();
    ASSERT_TRUE(next);
    EXPECT_DOUBLE_EQ(next->chunkStartTime, 0.5);
    EXPECT_EQ(next->chunk.front(), 50.0f);
    EXPECT_EQ(next->chunk.back(), 149.0f);
}

TEST(AudioStream, TimedWritesFillGapsAndOverwrite) {
    AudioStream s(1, 1, 0, Chunking::useFixedSkip, Startup::waitForFullChunk, 10, 3);
    s.write(ramp(5, 1));             // 0.0 .. 0.5
    s.write(ramp(2, 10), 1.2);       // ends at 1.2: 0.5 s of zeros first, then 1.0 .. 1.2
    auto c = s.readChunkIfAvailable();
    ASSERT_TRUE(c);
    EXPECT_EQ(c->chunk, (std::vector<float>{1, 2, 3, 4, 5, 0, 0, 0, 0, 0}));
    // The buffer now starts at 1.0 with two samples. Three samples ending at 1.0 reach back before
    // it: the start time moves back to 0.7 with them.
    s.write(ramp(3, 20), 1.0);
    s.write(ramp(7, 30));
    c = s.readChunkIfAvailable();
    ASSERT_TRUE(c);
    EXPECT_DOUBLE_EQ(c->chunkStartTime, 0.7);
    EXPECT_EQ(c->chunk, (std::vector<float>{20, 21, 22, 30, 31, 32, 33, 34, 35, 36}));

    // Two samples ending at 0.6 after eight written: they replace the newest 0.4 s.
    AudioStream o(1, 1, 0, Chunking::useFixedSkip, Startup::waitForFullChunk, 10, 3);
    o.write(ramp(8, 1));
    o.write(std::vector<float>{50, 51}, 0.6);
    o.write(ramp(4, 60));
    c = o.readChunkIfAvailable();
    ASSERT_TRUE(c);
    EXPECT_DOUBLE_EQ(c->chunkStartTime, 0.0);
    EXPECT_EQ(c->chunk, (std::vector<float>{1, 2, 3, 4, 50, 51, 60, 61, 62, 63}));
    // Written back to before the buffer's start: the start time moves back with it.
    AudioStream t(1, 1, 5, Chunking::useFixedSkip, Startup::waitForFullChunk, 10, 3);
    t.write(ramp(10, 0), 5.0);
    c = t.readChunkIfAvailable();
    ASSERT_TRUE(c);
    EXPECT_DOUBLE_EQ(c->chunkStartTime, 4.0);
}

TEST(AudioStream, OverflowKeepsTheNewestAudioWithTrueTimes) {
    AudioStream s(1, 0.5, 0, Chunking::useFixedSkip, Startup::waitForFullChunk, 10, 2);
    s.write(ramp(35, 0));  // capacity 20: only samples 15 .. 34 stay
    auto c = s.readChunkIfAvailable();
    ASSERT_TRUE(c);
    EXPECT_DOUBLE_EQ(c->chunkStartTime, 1.5);
    EXPECT_EQ(c->chunk.front(), 15.0f);

    AudioStream recent(1, 0.5, 0, Chunking::useMostRecent, Startup::waitForFullChunk, 10, 3);
    recent.write(ramp(28, 0));
    c = recent.readChunkIfAvailable();
    ASSERT_TRUE(c);
    EXPECT_EQ(c->chunk, ramp(10, 18));
    EXPECT_DOUBLE_EQ(c->chunkStartTime, 1.8);
    EXPECT_FALSE(recent.readChunkIfAvailable());  // one overlap is kept, not a chunk
    recent.write(ramp(5, 28));
    c = recent.readChunkIfAvailable();
    ASSERT_TRUE(c);
    EXPECT_EQ(c->chunk, ramp(10, 23));
    EXPECT_DOUBLE_EQ(c->chunkStartTime, 2.3);
}

TEST(AudioStream, EmptyWritesAndThrowingConsumers) {
    AudioStream s(1, 0.5, 0, Chunking::useFixedSkip, Startup::waitForFullChunk, 10);
    int calls = 0;
    s.bind([&](const std::vector<float>&, double) {
        if (++calls == 1) throw std::runtime_error("consumer failed");
    });
    s.write(std::vector<float>{});
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(s.hasNewChunk());
    EXPECT_THROW(s.write(ramp(15, 0)), std::runtime_error);  // chunk 1 handed over and consumed
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(s.hasNewChunk());  // samples 5 .. 14 wait as the next chunk
    s.write(ramp(5, 15));           // delivers it and the one the new samples complete
    EXPECT_EQ(calls, 3);
    // Unbinding from inside the consumer stops further delivery.
    Received r;
    s.bind([&](const std::vector<float>& c, double t) {
        r.chunks.push_back(c);
        r.times.push_back(t);
        s.unbind();
    });
    s.write(ramp(20, 20));
    EXPECT_EQ(r.chunks.size(), 1u);
    EXPECT_TRUE(s.hasNewChunk());
}

TEST(AudioStream, ConcurrentReadersShareChunksExactlyOnce) {
    AudioStream s(0.01, 0.01, 0, Chunking::useFixedSkip, Startup::waitForFullChunk, 1000, 2);
    std::mutex m;
    std::set<float> firsts;
    std::atomic<int> taken{0};
    std::atomic<bool> done{false};
    auto reader = [&] {
        while (!done.load() || s.hasNewChunk()) {
            if (auto c = s.readChunkIfAvailable()) {
                ASSERT_EQ(c->chunk.size(), 10u);
                std::lock_guard<std::mutex> lock(m);
                EXPECT_TRUE(firsts.insert(c->chunk.front()).second) << "chunk read twice";
                ++taken;
            }
        }
    };
    std::thread a(reader), b(reader);
    for (int i = 0; i < 400; ++i) s.write(ramp(10, float(i * 10)));
    done = true;
    a.join();
    b.join();
    // Readers may lag behind and lose overflowed chunks, but never read one twice or out of bounds.
    EXPECT_GT(taken.load(), 0);
}

TEST(AudioStream, ConsumersOfOtherCollections) {
    AudioStream s(0.5, 0.5, 0, Chunking::useFixedSkip, Startup::waitForFullChunk, 10);
    std::deque<float> got;
    s.bindAs<std::deque<float>>([&](const std::deque<float>& c, double) { got = c; });
    s.write(ramp(5, 1));
    EXPECT_EQ(got, (std::deque<float>{1, 2, 3, 4, 5}));

    std::mutex m;
    std::condition_variable cv;
    std::list<float> asyncGot;
    s.bindAs<std::list<float>>(std::optional<int>(5), [&](std::list<float> c, double) {
        std::lock_guard<std::mutex> lock(m);
        asyncGot = std::move(c);
        cv.notify_all();
    });
    s.write(ramp(5, 6));
    std::unique_lock<std::mutex> lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return !asyncGot.empty(); }));
    EXPECT_EQ(asyncGot, (std::list<float>{6, 7, 8, 9, 10}));
    s.unbind();
}

TEST(AudioStream, AsyncConsumersAndPlatformBuffers) {
    AudioStream s(0.5, 0.5, 0, Chunking::useFixedSkip, Startup::waitForFullChunk, 16000);
    std::mutex m;
    std::condition_variable cv;
    std::vector<double> times;
    s.bind(std::nullopt, [&](std::vector<float> chunk, double t) {
        std::lock_guard<std::mutex> lock(m);
        EXPECT_EQ(chunk.size(), 8000u);
        times.push_back(t);
        cv.notify_all();
    });
    // 48 kHz stereo PCM and a sample buffer of the same: converted to the stream's rate.
    using namespace platform::avfoundation;
    auto pcm = AVAudioPCMBuffer::make(*AVAudioFormat::make(AVAudioCommonFormat::pcmFormatFloat32, 48000, 2, false), 24000);
    pcm->setFrameLength(24000);
    for (int i = 0; i < 24000; ++i) pcm->floatChannelData()[0][i] = pcm->floatChannelData()[1][i] = 0.25f;
    s.write(*pcm);
    s.write(*CMSampleBuffer::make(*pcm));
    {
        std::unique_lock<std::mutex> lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return times.size() >= 2; }));
    }
    std::sort(times.begin(), times.end());
    EXPECT_DOUBLE_EQ(times[0], 0.0);
    EXPECT_DOUBLE_EQ(times[1], 0.5);
    s.unbind();
}

TEST(AudioStream, AnAsyncConsumerRunsOnOneWorkerInOrder) {
    std::mutex m;
    std::vector<std::thread::id> threads;
    std::vector<double> times;
    {
        AudioStream s(0.1, 0.1, 0, Chunking::useFixedSkip, Startup::waitForFullChunk, 16000, 10.0);
        s.bind(std::nullopt, [&](std::vector<float>, double t) {
            std::lock_guard<std::mutex> lock(m);
            threads.push_back(std::this_thread::get_id());
            times.push_back(t);
        });
        for (int i = 0; i < 50; ++i) s.write(std::vector<float>(1600, 0.1f));
    }  // releasing the stream waits for the chunks already handed over
    ASSERT_EQ(times.size(), 50u);
    for (std::size_t i = 0; i < times.size(); ++i) EXPECT_NEAR(times[i], 0.1 * double(i), 1e-9);
    for (const auto& id : threads) EXPECT_EQ(id, threads.front());
    EXPECT_NE(threads.front(), std::this_thread::get_id());
}
