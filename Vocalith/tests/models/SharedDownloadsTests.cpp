// One download per key among threads: waiters get the running call's outcome, a waiter's own
// cancellation ends only its wait, and a cancelled download is taken over by a waiter.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <stop_token>
#include <thread>

#include "foundation/TaskCancellation.hpp"
#include "models/SharedDownloads.hpp"

using namespace vocalith;
using platform::foundation::CancellationError;
using platform::foundation::TaskCancellation;

namespace {

using namespace std::chrono_literals;

// Runs `body` on a thread of its own, as a task with its own cancellation.
template <typename F>
std::future<int> task(std::stop_source& source, F body) {
    return std::async(std::launch::async, [token = source.get_token(), body]() mutable {
        TaskCancellation::Scope scope(token);
        return body();
    });
}

TEST(SharedDownloads, WaitersShareTheOutcomeAndTheirOwnCancellationEndsOnlyTheirWait) {
    SharedDownloads<int> downloads;
    std::atomic<int> runs{0};
    std::promise<void> started, finish;
    auto finishGate = finish.get_future().share();
    std::stop_source first, second, third;

    auto leader = task(first, [&] {
        return downloads.run("k", [&] {
            ++runs;
            started.set_value();
            finishGate.wait();
            return 42;
        });
    });
    started.get_future().wait();
    std::atomic<int> waiting{0};
    std::promise<void> bothWaiting;
    const auto onWait = [&] {
        if (++waiting == 2) bothWaiting.set_value();
    };
    auto sharer = task(second, [&] { return downloads.run("k", [&] { return ++runs, -1; }, onWait); });
    auto quitter = task(third, [&] { return downloads.run("k", [&] { return ++runs, -1; }, onWait); });
    bothWaiting.get_future().wait();

    // A call for another key does not wait.
    std::stop_source other;
    EXPECT_EQ(task(other, [&] { return downloads.run("other", [] { return 7; }); }).get(), 7);

    third.request_stop();
    EXPECT_THROW(quitter.get(), CancellationError);
    EXPECT_EQ(sharer.wait_for(0s), std::future_status::timeout);

    finish.set_value();
    EXPECT_EQ(leader.get(), 42);
    EXPECT_EQ(sharer.get(), 42);
    EXPECT_EQ(runs.load(), 1);

    // Done downloads are forgotten: the next call runs again.
    EXPECT_EQ(downloads.run("k", [] { return 5; }), 5);
}

TEST(SharedDownloads, AFailureIsSharedButACancelledDownloadIsTakenOver) {
    SharedDownloads<int> downloads;
    for (const bool cancelled : {false, true}) {
        std::atomic<int> runs{0};
        std::promise<void> started, waiting, fail;
        auto failGate = fail.get_future().share();
        std::stop_source leaderSource, waiterSource;
        auto leader = task(leaderSource, [&] {
            return downloads.run("k", [&]() -> int {
                ++runs;
                started.set_value();
                if (cancelled) TaskCancellation::sleep(60);  // ends when the task is cancelled
                failGate.wait();
                throw std::runtime_error("hub unreachable");
            });
        });
        started.get_future().wait();
        auto waiter = task(waiterSource, [&] {
            return downloads.run("k", [&] { return ++runs, 9; }, [&] { waiting.set_value(); });
        });
        waiting.get_future().wait();
        if (cancelled) {
            leaderSource.request_stop();
            EXPECT_THROW(leader.get(), CancellationError);
            EXPECT_EQ(waiter.get(), 9) << "the waiter takes over";
            EXPECT_EQ(runs.load(), 2);
        } else {
            fail.set_value();
            EXPECT_THROW(leader.get(), std::runtime_error);
            try {
                waiter.get();
                ADD_FAILURE() << "no error";
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "hub unreachable");
            }
            EXPECT_EQ(runs.load(), 1);
        }
        if (cancelled) fail.set_value();
    }
}

}  // namespace
