#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <thread>
#include <string>
#include <unistd.h>
#include <vector>

#include "tavro/FrameStream.hpp"

namespace {

std::vector<std::uint8_t> frameBytes(std::uint8_t type, const std::string& body) {
    std::vector<std::uint8_t> out;
    out.reserve(5 + body.size());
    out.push_back(type);
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(body.size() >> shift));
    for (char c : body) out.push_back(static_cast<std::uint8_t>(c));
    return out;
}

struct Pipe {
    Pipe() {
        int fds[2];
        if (::pipe(fds) != 0) throw std::runtime_error("pipe");
        r = fds[0];
        w = fds[1];
    }
    ~Pipe() {
        if (w >= 0) ::close(w);
        ::close(r);
    }
    void write(const std::vector<std::uint8_t>& bytes) {
        ASSERT_EQ(::write(w, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    void closeWrite() {
        ::close(w);
        w = -1;
    }
    int r = -1, w = -1;
};

TEST(FrameStream, DeliversFramesInOrderThenEndsCleanlyAtEndOfInput) {
    Pipe pipe;
    tavro::FrameStream stream(pipe.r);
    for (int i = 0; i < 200; ++i) pipe.write(frameBytes(1, "{\"n\":" + std::to_string(i) + "}"));
    pipe.write({2, 9, 0});  // a header cut short by the end of input
    pipe.closeWrite();
    for (int i = 0; i < 200; ++i) {
        auto frame = stream.next();
        ASSERT_TRUE(frame) << i;
        EXPECT_EQ(std::string(frame->body.begin(), frame->body.end()), "{\"n\":" + std::to_string(i) + "}");
    }
    EXPECT_FALSE(stream.next());
    EXPECT_FALSE(stream.next());
    EXPECT_FALSE(stream.failure());
}

TEST(FrameStream, KeepsTheReasonOfAMalformedInput) {
    const std::vector<std::pair<std::vector<std::uint8_t>, std::string>> cases = {
        {{9, 0, 0, 0, 0}, "Unknown frame type 9"},
        {{1, 1, 0, 0, 4}, "Frame too large: 67108865"},
    };
    for (const auto& [bad, message] : cases) {
        SCOPED_TRACE(message);
        Pipe pipe;
        tavro::FrameStream stream(pipe.r);
        pipe.write(frameBytes(2, std::string("\x01\x00\x00\x00", 4)));
        pipe.write(bad);
        pipe.write(frameBytes(1, "{}"));  // never reached: no resynchronising after an error
        auto first = stream.next();
        ASSERT_TRUE(first);
        EXPECT_EQ(first->type, tavro::FrameType::audio);
        EXPECT_FALSE(stream.next());
        ASSERT_TRUE(stream.failure());
        EXPECT_EQ(stream.failure()->kind(), tavro::FrameReadError::Kind::malformed);
        EXPECT_EQ(std::string(stream.failure()->what()), message);
    }
}

// A consumer that falls behind stops the reads once the frames held pass the bound: the writer's
// frames wait in the pipe, not in memory, and every one of them arrives once the consumer goes on.
TEST(FrameStream, AConsumerThatFallsBehindStopsTheReadsAndLosesNothing) {
    Pipe pipe;
    ASSERT_EQ(::fcntl(pipe.w, F_SETFL, O_NONBLOCK), 0);
    tavro::FrameStream stream(pipe.r);
    const std::string body(256 * 1024, 'a');
    const std::size_t frameSize = body.size() + 5;
    const int frames = static_cast<int>(3 * tavro::FrameStream::kMaxHeldBytes / frameSize);
    std::vector<std::uint8_t> all;
    for (int i = 0; i < frames; ++i) {
        auto one = frameBytes(i == frames - 1 ? 1 : 2, body);
        all.insert(all.end(), one.begin(), one.end());
    }
    // Write what the reads take, until they stop taking.
    std::size_t taken = 0;
    for (auto quiet = std::chrono::steady_clock::now();
         std::chrono::steady_clock::now() - quiet < std::chrono::milliseconds(500);) {
        const ssize_t n = ::write(pipe.w, all.data() + taken, all.size() - taken);
        if (n > 0) {
            taken += static_cast<std::size_t>(n);
            quiet = std::chrono::steady_clock::now();
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    EXPECT_GE(taken, tavro::FrameStream::kMaxHeldBytes);
    EXPECT_LT(taken, tavro::FrameStream::kMaxHeldBytes + 2 * frameSize + (1u << 20));
    EXPECT_EQ(stream.waitingCommands(), 0u);
    std::thread rest([&] {
        ASSERT_EQ(::fcntl(pipe.w, F_SETFL, 0), 0);
        ASSERT_EQ(::write(pipe.w, all.data() + taken, all.size() - taken), static_cast<ssize_t>(all.size() - taken));
        pipe.closeWrite();
    });
    for (int i = 0; i < frames; ++i) {
        auto frame = stream.next();
        ASSERT_TRUE(frame) << i;
        ASSERT_EQ(frame->body.size(), body.size());
        if (i == frames - 2) {
            rest.join();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            EXPECT_EQ(stream.waitingCommands(), 1u);
        }
    }
    EXPECT_FALSE(stream.next());
}

}  // namespace
