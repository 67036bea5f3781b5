#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>

#include "tavro/HostOutput.hpp"

namespace {

using namespace std::chrono_literals;
using Failure = tavro::HostOutput::Failure;

struct OutputPipe {
    OutputPipe() {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        r = ends[0];
        w = ends[1];
    }
    ~OutputPipe() {
        if (r >= 0) ::close(r);
        if (w >= 0) ::close(w);
    }
    std::size_t readAll(std::size_t n) {
        std::size_t got = 0;
        char buf[65536];
        while (got < n) {
            const ssize_t k = ::read(r, buf, sizeof buf);
            if (k <= 0) break;
            got += static_cast<std::size_t>(k);
        }
        return got;
    }
    int r = -1, w = -1;
};

// A write waits for the reader however long it takes, also on a descriptor the host made
// non-blocking: the clock never gives up on a reader that is still there.
TEST(HostOutput, AWriteWaitsForASlowOrLateReaderAndArrivesWhole) {
    for (const bool nonBlocking : {false, true}) {
        SCOPED_TRACE(nonBlocking ? "non-blocking" : "blocking");
        OutputPipe pipe;
        if (nonBlocking) {
            ASSERT_EQ(::fcntl(pipe.w, F_SETFL, O_NONBLOCK), 0);
        }
        tavro::HostOutput output;
        const std::string bytes(1 << 20, 'x');  // far more than a pipe holds
        std::atomic<bool> written{false};
        std::thread writer([&] {
            EXPECT_TRUE(output.write(pipe.w, bytes));
            written = true;
        });
        std::this_thread::sleep_for(700ms);
        EXPECT_FALSE(written);
        EXPECT_EQ(pipe.readAll(bytes.size()), bytes.size());
        writer.join();
        EXPECT_EQ(output.failure(), Failure::none);
        EXPECT_EQ(output.lost(), 0u);
        EXPECT_EQ(output.describe(), "");
    }
}

// The host closing its end ends a write that waits, at once; a descriptor that refuses for another
// reason is a failure of ours, with its cause. Either way every later unit is counted, not tried,
// and the units queued behind the failed one are lost with it.
TEST(HostOutput, AGoneHostOrAFullDiskIsKeptAndCountsWhatCouldNotBeWritten) {
    ::signal(SIGPIPE, SIG_IGN);
    {
        OutputPipe pipe;
        tavro::HostOutput output;
        bool told = false;
        output.onFailure([&] { told = true; });
        std::thread closer([&] {
            std::this_thread::sleep_for(300ms);
            ::close(pipe.r);
            pipe.r = -1;
        });
        EXPECT_FALSE(output.write(pipe.w, std::string(1 << 20, 'x'), [] { return std::size_t{4}; }));
        closer.join();
        EXPECT_TRUE(told);
        EXPECT_EQ(output.failure(), Failure::hostGone);
        EXPECT_FALSE(output.write(pipe.w, "more\n"));
        output.countLost(2);
        EXPECT_EQ(output.lost(), 8u);
        const tavro::HostOutput::Owed unanswered(output, [] { return std::size_t{10}; });
        EXPECT_EQ(output.describe(),
                  "the host is gone (its end of standard output is closed); 18 replies could not be written");
    }
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    tavro::HostOutput output;
    EXPECT_FALSE(output.write(full, "{\"type\":\"ready\"}\n"));
    EXPECT_EQ(output.failure(), Failure::writeFailed);
    EXPECT_EQ(output.describe(), "cannot write standard output: No space left on device; 1 reply could not be written");
    ::close(full);
}

}  // namespace
