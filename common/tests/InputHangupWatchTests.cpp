#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "tavro/InputHangupWatch.hpp"

namespace {

using namespace std::chrono_literals;

bool seenWithin(const std::atomic<int>& count, std::chrono::milliseconds within) {
    const auto until = std::chrono::steady_clock::now() + within;
    while (count == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    return count > 0;
}

// One end the host writes to and one the program reads; `hangUp` closes the host's side the way
// that kind of channel is closed.
struct Channel {
    const char* kind;
    int read = -1, write = -1;
    std::function<void(Channel&)> hangUp;
};

Channel pipeChannel() {
    int ends[2];
    EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    return {"a pipe", ends[0], ends[1], [](Channel& c) {
                ::close(c.write);
                c.write = -1;
            }};
}

// A host on a socket pair may end its writing only (shutdown), keeping the socket itself.
Channel socketChannel(bool shutdownOnly) {
    int ends[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    return {shutdownOnly ? "a socket shut for writing" : "a closed socket", ends[0], ends[1],
            [shutdownOnly](Channel& c) {
                if (shutdownOnly) {
                    ::shutdown(c.write, SHUT_WR);
                } else {
                    ::close(c.write);
                    c.write = -1;
                }
            }};
}

}  // namespace

TEST(InputHangupWatch, TheHostClosingItsEndIsToldOnceWhileWaitingInputIsLeftUnread) {
    for (Channel c : {pipeChannel(), socketChannel(false), socketChannel(true)}) {
        SCOPED_TRACE(c.kind);
        std::atomic<int> told{0};
        {
            tavro::InputHangupWatch watch(c.read, [&] { ++told; });
            // The host's next command is no hang-up, and stays for the program's own reader.
            ASSERT_EQ(::write(c.write, "next\n", 5), 5);
            EXPECT_FALSE(seenWithin(told, 300ms));
            c.hangUp(c);
            EXPECT_TRUE(seenWithin(told, 5000ms));
            std::this_thread::sleep_for(100ms);
        }
        EXPECT_EQ(told, 1);
        char got[8] = {};
        EXPECT_EQ(::read(c.read, got, sizeof got), 5);
        EXPECT_EQ(std::string(got, 5), "next\n");
        ::close(c.read);
        if (c.write >= 0) ::close(c.write);
    }
}

TEST(InputHangupWatch, AnInputThatCannotHangUpIsNeverToldAndTheWatchEndsWithItsOwner) {
    const int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(devNull, 0);
    std::atomic<int> told{0};
    {
        tavro::InputHangupWatch watch(devNull, [&] { ++told; });
        EXPECT_FALSE(seenWithin(told, 400ms));
    }
    EXPECT_EQ(told, 0);
    ::close(devNull);
}
