// Serial queues, repeating timers and the parent watch.
#include "tavro/ParentWatch.hpp"
#include "tavro/SerialQueue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;

TEST(SerialQueue, RunsBlocksInOrderOneAtATime) {
    std::vector<int> order;
    std::atomic<int> inside{0};
    bool overlapped = false;
    {
        tavro::SerialQueue q("test");
        std::vector<std::thread> producers;
        for (int t = 0; t < 4; ++t) {
            producers.emplace_back([&, t] {
                for (int i = 0; i < 50; ++i) {
                    q.async([&, t, i] {
                        if (inside.fetch_add(1) != 0) overlapped = true;
                        if (t == 0) order.push_back(i);
                        inside.fetch_sub(1);
                    });
                }
            });
        }
        for (auto& p : producers) p.join();
        // sync from inside a block runs in place instead of waiting for itself
        int nested = 0;
        q.sync([&] { q.sync([&] { nested = 1; }); });
        EXPECT_EQ(nested, 1);
    }
    EXPECT_FALSE(overlapped);
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
}

std::size_t serialQueueTestThreads() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& t : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

TEST(SerialQueue, DelayedBlocksRunInDueOrderOnTheQueueWithoutThreadsOfTheirOwn) {
    std::vector<int> order;
    std::atomic<bool> early{false}, offQueue{false};
    std::atomic<int> dropped{0};
    {
        tavro::SerialQueue q("delayed");
        q.sync([] {});
        const std::size_t threads = serialQueueTestThreads();
        const auto start = std::chrono::steady_clock::now();
        // Later submissions fall due earlier: the queue orders by due time, not by submission.
        for (int i = 0; i < 1000; ++i) {
            const auto delay = 300ms - std::chrono::milliseconds(i % 4) * 50;
            q.asyncAfter(delay, [&, i, delay, start] {
                if (std::chrono::steady_clock::now() - start < delay) early = true;
                if (!q.isCurrent()) offQueue = true;
                order.push_back(i);
            });
        }
        EXPECT_EQ(serialQueueTestThreads(), threads);
        // Blocks that are not delayed do not wait behind delayed ones.
        bool ran = false;
        q.sync([&] { ran = true; });
        EXPECT_TRUE(ran);
        EXPECT_TRUE(order.empty());
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        for (bool done = false; !done && std::chrono::steady_clock::now() < deadline;) {
            std::this_thread::sleep_for(20ms);
            q.sync([&] { done = order.size() == 1000; });
        }
        EXPECT_EQ(serialQueueTestThreads(), threads);
        // Not yet due when the queue goes: never run.
        q.asyncAfter(1h, [&] { ++dropped; });
    }
    EXPECT_FALSE(early.load());
    EXPECT_FALSE(offQueue.load());
    EXPECT_EQ(dropped.load(), 0);
    ASSERT_EQ(order.size(), 1000u);
    for (std::size_t k = 1; k < order.size(); ++k) {
        const int a = order[k - 1], b = order[k];
        // Due groups: i % 4 == 3 first (150 ms) ... i % 4 == 0 last; submission order inside a group.
        ASSERT_TRUE(a % 4 > b % 4 || (a % 4 == b % 4 && a < b)) << a << " before " << b;
    }
}

TEST(RepeatingTimer, FiresOnItsQueueAndStopsWhenCancelledFromItsHandler) {
    tavro::SerialQueue q("timer");
    std::atomic<int> fired{0};
    std::atomic<bool> onQueue{true};
    std::atomic<tavro::RepeatingTimer*> self{nullptr};  // handed to the handler in order
    auto timer = std::make_unique<tavro::RepeatingTimer>(q, 10ms, 10ms, [&] {
        if (!q.isCurrent()) onQueue = false;
        if (++fired == 3) self.load()->cancel();
    });
    self = timer.get();
    // Wait for the third firing (a loaded machine may delay it), then give a cancelled timer the time
    // of several more intervals to show it still fires.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (fired.load() < 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(100ms);
    q.sync([] {});
    EXPECT_EQ(fired.load(), 3);
    EXPECT_TRUE(onQueue.load());
}

// A handler that fires at once may cancel before its constructor has returned: it waits for the
// thread to be in place rather than reading it unordered (ThreadSanitizer's finding).
TEST(RepeatingTimer, AHandlerFiringAtOnceMayCancelBeforeTheConstructorReturns) {
    tavro::SerialQueue q("timer");
    for (int round = 0; round < 200; ++round) {
        alignas(tavro::RepeatingTimer) unsigned char storage[sizeof(tavro::RepeatingTimer)];
        auto* timer = reinterpret_cast<tavro::RepeatingTimer*>(storage);
        std::atomic<int> fired{0};
        new (storage) tavro::RepeatingTimer(q, 0ms, 1ms, [&, timer] {
            ++fired;
            timer->cancel();
        });
        q.sync([] {});
        std::this_thread::sleep_for(2ms);
        q.sync([] {});
        timer->~RepeatingTimer();
        EXPECT_LE(fired.load(), 1) << round;
    }
}

// The handler and the owner cancel at the same moment: one of them joins the thread, the other
// returns, and nothing fires afterwards.
TEST(RepeatingTimer, TwoCancellersAtOnceJoinTheThreadOnce) {
    tavro::SerialQueue q("timer");
    for (int round = 0; round < 400; ++round) {
        std::atomic<tavro::RepeatingTimer*> self{nullptr};
        std::atomic<bool> inHandler{false}, go{false};
        std::atomic<int> fired{0};
        auto timer = std::make_unique<tavro::RepeatingTimer>(q, 0ms, 1ms, [&] {
            ++fired;
            inHandler = true;
            while (!go.load()) std::this_thread::yield();
            if (auto* t = self.load()) t->cancel();
        });
        self = timer.get();
        while (!inHandler.load()) std::this_thread::yield();
        go = true;
        timer->cancel();
        q.sync([] {});
        const int seen = fired.load();
        std::this_thread::sleep_for(3ms);
        q.sync([] {});
        EXPECT_EQ(fired.load(), seen) << round;
        self = nullptr;
        timer.reset();
    }
}

// The owner cancels from its own thread while a firing runs: cancel() returns only once that firing
// has ended, so what the handler touches is the owner's again (ThreadSanitizer reports the plain
// counter otherwise), and nothing fires later.
TEST(RepeatingTimer, CancelFromAnotherThreadWaitsForTheFiringInProgress) {
    tavro::SerialQueue q("timer");
    for (int round = 0; round < 20; ++round) {
        int touched = 0;  // not atomic on purpose: the handler's, then the owner's once cancel() returns
        std::atomic<bool> entered{false}, running{false};
        tavro::RepeatingTimer timer(q, 0ms, 1ms, [&] {
            running = true;
            entered = true;
            std::this_thread::sleep_for(5ms);
            ++touched;
            running = false;
        });
        while (!entered.load()) std::this_thread::yield();
        timer.cancel();
        EXPECT_FALSE(running.load()) << round;
        const int seen = ++touched;
        std::this_thread::sleep_for(3ms);
        q.sync([] {});
        EXPECT_EQ(touched, seen) << round;
    }
}

TEST(ParentWatch, QuietWhileTheParentLives) {
    std::atomic<bool> gone{false};
    {
        tavro::ParentWatch w(10ms, 10ms, [&] { gone = true; });
        std::this_thread::sleep_for(60ms);
        EXPECT_FALSE(tavro::ParentWatch::parentChanged(w.parentAtStart()));
    }
    EXPECT_FALSE(gone.load());
    // Any other parent than the one at start means ours is gone.
    EXPECT_TRUE(tavro::ParentWatch::parentChanged(::getpid()));
}
