#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

#include "tavro/InputHangupWatch.hpp"

namespace {

using namespace std::chrono_literals;

struct HangupPipe {
    int read = -1, write = -1;
    HangupPipe() {
        int ends[2];
        EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        read = ends[0];
        write = ends[1];
    }
    ~HangupPipe() {
        if (read >= 0) ::close(read);
        if (write >= 0) ::close(write);
    }
    void closeWriter() {
        ::close(write);
        write = -1;
    }
};

bool hangupSeen(const std::atomic<bool>& flag, std::chrono::milliseconds within) {
    const auto until = std::chrono::steady_clock::now() + within;
    while (!flag && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    return flag;
}

}  // namespace

TEST(InputHangupWatch, AHangUpDuringALongCommandIsActedOnAtOnce) {
    HangupPipe pipe;
    std::atomic<bool> hungUp{false};
    tavro::InputHangupWatch watch(pipe.read, [&] { hungUp = true; });
    const tavro::InputHangupWatch::Busy working(watch);
    // Waiting input (the host's next command) is no hang-up.
    ASSERT_EQ(::write(pipe.write, "next\n", 5), 5);
    EXPECT_FALSE(hangupSeen(hungUp, 300ms));
    const auto closed = std::chrono::steady_clock::now();
    pipe.closeWriter();
    EXPECT_TRUE(hangupSeen(hungUp, 5000ms));
    EXPECT_LT(std::chrono::steady_clock::now() - closed, 2000ms);
}

TEST(InputHangupWatch, AHangUpBetweenCommandsOrAsAQuickCommandEndsIsLeftToTheReader) {
    HangupPipe pipe;
    std::atomic<bool> hungUp{false};
    tavro::InputHangupWatch watch(pipe.read, [&] { hungUp = true; });
    {
        const tavro::InputHangupWatch::Busy working(watch);
    }
    pipe.closeWriter();
    EXPECT_FALSE(hangupSeen(hungUp, 300ms));
    {
        // A command that ends within the moment it is given.
        const tavro::InputHangupWatch::Busy working(watch);
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_FALSE(hangupSeen(hungUp, 400ms));
    // One that keeps working past it is not waited for.
    const tavro::InputHangupWatch::Busy working(watch);
    EXPECT_TRUE(hangupSeen(hungUp, 5000ms));
}

TEST(InputHangupWatch, AnInputThatCannotHangUpIsNeverActedOn) {
    const int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(devNull, 0);
    std::atomic<bool> hungUp{false};
    {
        tavro::InputHangupWatch watch(devNull, [&] { hungUp = true; });
        const tavro::InputHangupWatch::Busy working(watch);
        EXPECT_FALSE(hangupSeen(hungUp, 400ms));
    }
    ::close(devNull);
}
