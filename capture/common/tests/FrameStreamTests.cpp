#include "capture/AudioFrame.hpp"
#include "capture/CaptureEvent.hpp"
#include "capture/Channel.hpp"
#include "capture/FrameWriter.hpp"
#include "capture/SampleEncoding.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <bit>
#include <csignal>
#include <cstring>
#include <pthread.h>
#include <thread>
#include <unistd.h>

using namespace capture;

namespace {

std::vector<std::uint8_t> readAll(int fd) {
    std::vector<std::uint8_t> out;
    std::uint8_t buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        out.insert(out.end(), buf, buf + n);
    }
    return out;
}

struct Parsed {
    std::uint8_t type;
    std::vector<std::uint8_t> payload;
};

// Splits a byte stream into frames; fails the test on a torn frame.
std::vector<Parsed> parseFrames(const std::vector<std::uint8_t>& bytes) {
    std::vector<Parsed> out;
    std::size_t i = 0;
    while (i < bytes.size()) {
        EXPECT_GE(bytes.size() - i, 5u);
        if (bytes.size() - i < 5) break;
        std::uint32_t len = 0;
        for (int k = 0; k < 4; ++k) len |= static_cast<std::uint32_t>(bytes[i + 1 + k]) << (8 * k);
        EXPECT_GE(bytes.size() - i - 5, len);
        if (bytes.size() - i - 5 < len) break;
        out.push_back({bytes[i], std::vector<std::uint8_t>(bytes.begin() + i + 5, bytes.begin() + i + 5 + len)});
        i += 5 + len;
    }
    return out;
}

}  // namespace

TEST(FrameLayout, JsonEventOf52BytesIs57OnTheWire) {
    const std::string body = CaptureEvent::ofType("loopback-error").add("message", "not built here").toJson();
    ASSERT_EQ(body.size(), 52u) << body;
    const auto frame = encodeFrame(MSG_TYPE_JSON, std::span(reinterpret_cast<const std::uint8_t*>(body.data()), 52));
    ASSERT_EQ(frame.size(), 57u);
    EXPECT_EQ(frame[0], 0x01);
    EXPECT_EQ(frame[1], 0x34);
    EXPECT_EQ(frame[2], 0x00);
    EXPECT_EQ(frame[3], 0x00);
    EXPECT_EQ(frame[4], 0x00);
    EXPECT_EQ(std::string(frame.begin() + 5, frame.end()), body);
}

TEST(FrameLayout, TimedAudioFrameCarriesTimeStampThenSamples) {
    std::vector<std::int16_t> samples(480);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::int16_t>(i * 67 - 16000);
    const double stamp = 1765000000123.25;
    const auto payload = encodeTimedAudioPayload(stamp, samples);
    const auto frame = encodeFrame(MSG_TYPE_TIMED_AUDIO, payload);
    ASSERT_EQ(frame.size(), 973u);
    EXPECT_EQ(frame[0], 3);
    EXPECT_EQ(frame[1] | (frame[2] << 8) | (frame[3] << 16) | (frame[4] << 24), 968);
    std::uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits |= static_cast<std::uint64_t>(frame[5 + i]) << (8 * i);
    EXPECT_EQ(std::bit_cast<double>(bits), stamp);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const auto lo = frame[13 + 2 * i], hi = frame[14 + 2 * i];
        EXPECT_EQ(static_cast<std::int16_t>(lo | (hi << 8)), samples[i]);
    }
}

TEST(SampleEncodingTable, TruncatedAndRounded) {
    struct Row {
        float x;
        std::int16_t truncated;
        std::int16_t rounded;
    };
    const Row rows[] = {{1.0f, 32767, 32767},    {1.5f, 32767, 32767},  {-1.0f, -32767, -32767},
                        {-2.0f, -32767, -32767}, {0.5f, 16383, 16384},  {-0.99999f, -32766, -32767},
                        {0.0f, 0, 0},            {-0.5f, -16383, -16384}, {std::nanf(""), 32767, 32767}};
    for (const auto& r : rows) {
        EXPECT_EQ(pcm16Truncated(r.x), r.truncated) << r.x;
        EXPECT_EQ(pcm16Rounded(r.x), r.rounded) << r.x;
    }
}

TEST(CaptureEventJson, CompactInInsertionOrderAndAlwaysValid) {
    CaptureEvent e;
    e.add("type", "audio-config").add("output_sample_rate", 16000).add("timed", true).add("route", std::string("a/b"));
    const std::string s = e.toJson();
    EXPECT_EQ(s.find(' '), std::string::npos);
    EXPECT_LT(s.find("\"type\""), s.find("\"output_sample_rate\""));
    auto j = nlohmann::json::parse(s);
    EXPECT_EQ(j["output_sample_rate"], 16000);
    EXPECT_EQ(j["timed"], true);
    EXPECT_EQ(j["route"], "a/b");

    // A device name that is not UTF-8 must not take the event down with it.
    CaptureEvent bad;
    bad.add("type", "device-list").add("devices", std::vector<std::string>{"ok", std::string("bad\xff name")});
    auto jb = nlohmann::json::parse(bad.toJson());
    EXPECT_EQ(jb["devices"].size(), 2u);
    EXPECT_EQ(jb["devices"][0], "ok");
}

namespace {
void noopHandler(int) {}
}  // namespace

TEST(WriteAll, InterruptedAndPartialWritesStillDeliverEveryByte) {
    struct sigaction sa{};
    sa.sa_handler = noopHandler;  // no SA_RESTART: a blocked write returns early
    sigemptyset(&sa.sa_mask);
    struct sigaction old{};
    ASSERT_EQ(::sigaction(SIGUSR1, &sa, &old), 0);

    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    std::vector<std::uint8_t> data(2 * 1024 * 1024);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>((i * 131) ^ (i >> 9));
    std::atomic<bool> done{false};
    bool ok = false;
    std::thread writer([&] {
        ok = writeAllToFd(p[1], data);
        done = true;
        ::close(p[1]);
    });
    std::vector<std::uint8_t> got;
    std::uint8_t buf[8192];
    while (got.size() < data.size()) {
        if (!done) ::pthread_kill(writer.native_handle(), SIGUSR1);
        const ssize_t n = ::read(p[0], buf, sizeof buf);
        if (n <= 0) break;
        got.insert(got.end(), buf, buf + n);
    }
    writer.join();
    ::close(p[0]);
    ::sigaction(SIGUSR1, &old, nullptr);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(got == data);
}

TEST(WriteAll, ClosedReaderFailsAndEmptyBufferSucceeds) {
    std::signal(SIGPIPE, SIG_IGN);
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    ::close(p[0]);
    const std::uint8_t b[3] = {1, 2, 3};
    EXPECT_FALSE(writeAllToFd(p[1], b));
    EXPECT_TRUE(writeAllToFd(p[1], {}));
    ::close(p[1]);
}

TEST(FrameWriterTest, FramesFromManyThreadsNeverInterleave) {
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    std::vector<std::uint8_t> bytes;
    std::thread reader([&] { bytes = readAll(p[0]); });
    {
        FrameWriter w({.label = "voicetap-stdout", .fd = p[1], .dropAfterFailure = false, .onWriteFailure = {}});
        std::vector<std::thread> threads;
        for (int t = 0; t < 6; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < 200; ++i) {
                    std::vector<std::int16_t> s(100 + 37 * t, static_cast<std::int16_t>(t * 1000 + i));
                    w.writeFrame(MSG_TYPE_TIMED_AUDIO, encodeTimedAudioPayload(t * 1.0e6 + i, s));
                    if (i % 50 == 0) w.sendJSON(CaptureEvent::ofType("mic-rate-warning").add("thread", t));
                }
            });
        }
        for (auto& th : threads) th.join();
        EXPECT_FALSE(w.stdoutClosed());
    }
    ::close(p[1]);
    reader.join();
    ::close(p[0]);
    const auto frames = parseFrames(bytes);
    ASSERT_EQ(frames.size(), 6u * 200 + 6u * 4);
    std::map<int, int> nextIndex;
    for (const auto& f : frames) {
        if (f.type == MSG_TYPE_JSON) {
            EXPECT_EQ(nlohmann::json::parse(f.payload)["type"], "mic-rate-warning");
            continue;
        }
        ASSERT_EQ(f.type, MSG_TYPE_TIMED_AUDIO);
        std::uint64_t bits = 0;
        for (int i = 0; i < 8; ++i) bits |= static_cast<std::uint64_t>(f.payload[i]) << (8 * i);
        const double stamp = std::bit_cast<double>(bits);
        const int t = static_cast<int>(stamp / 1.0e6), i = static_cast<int>(stamp - t * 1.0e6);
        EXPECT_EQ(f.payload.size(), 8u + 2u * (100 + 37 * t));
        EXPECT_EQ(i, nextIndex[t]++);  // each thread's frames in its own order
        const auto v = static_cast<std::int16_t>(f.payload[8] | (f.payload[9] << 8));
        EXPECT_EQ(v, t * 1000 + i);
    }
}

TEST(FrameWriterTest, FailurePolicies) {
    std::signal(SIGPIPE, SIG_IGN);
    const std::uint8_t b[4] = {1, 2, 3, 4};
    {
        // Stop-after-failure writer: one shutdown request, later frames are not attempted.
        int p[2];
        ASSERT_EQ(::pipe(p), 0);
        ::close(p[0]);
        int failures = 0;
        FrameWriter w({.label = "stdout-writer", .fd = p[1], .dropAfterFailure = true,
                       .onWriteFailure = [&] { ++failures; }});
        w.writeFrame(MSG_TYPE_TIMED_AUDIO, b);
        w.writeFrame(MSG_TYPE_TIMED_AUDIO, b);
        w.sendJSON(CaptureEvent::ofType("loopback-silent"));
        EXPECT_EQ(failures, 1);
        EXPECT_TRUE(w.stdoutClosed());
        ::close(p[1]);
    }
    {
        // Without it, every failed frame reaches the handler (which in the program exits at once).
        int p[2];
        ASSERT_EQ(::pipe(p), 0);
        ::close(p[0]);
        int failures = 0;
        FrameWriter w({.label = "voicetap-stdout", .fd = p[1], .onWriteFailure = [&] { ++failures; }});
        w.writeFrame(MSG_TYPE_TIMED_AUDIO, b);
        w.writeFrame(MSG_TYPE_TIMED_AUDIO, b);
        EXPECT_EQ(failures, 2);
        ::close(p[1]);
    }
}

TEST(ChannelTest, BoundedDropsWhenFullAndClosesWithLastSender) {
    auto [tx, rx] = boundedChannel<int>(2);
    EXPECT_TRUE(tx.trySend(1));
    EXPECT_TRUE(tx.trySend(2));
    EXPECT_FALSE(tx.trySend(3));
    auto tx2 = tx;
    tx.reset();
    EXPECT_EQ(rx.recv(), 1);
    EXPECT_EQ(rx.recv(), 2);
    std::optional<int> v;
    EXPECT_EQ(rx.recvFor(std::chrono::milliseconds(10), v), Receiver<int>::Status::Timeout);
    std::thread later([t = std::move(tx2)]() mutable {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_TRUE(t.trySend(7));
    });
    EXPECT_EQ(rx.recv(), 7);
    later.join();  // the moved sender is gone with the thread
    EXPECT_EQ(rx.recv(), std::nullopt);
    EXPECT_EQ(rx.recvFor(std::chrono::milliseconds(10), v), Receiver<int>::Status::Closed);

    auto [tx3, rx3] = unboundedChannel<int>();
    rx3.reset();
    EXPECT_FALSE(tx3.trySend(1));
}
