#pragma once
// The main thread's run loop: a queue of posted tasks run one at a time in posting order, timers,
// watched descriptors, and the media clock that timers and layer animations run on. With a virtual
// clock time stands still until advance() moves it, so tests step through animations and timers.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>

namespace appkit {

class RunLoop {
public:
    using TimerId = std::uint64_t;

    explicit RunLoop(bool virtualClock);
    ~RunLoop();
    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

    // The loop of the main thread (the last one made), or nullptr.
    static RunLoop* main();

    double now() const;
    bool virtualClock() const { return virtual_; }

    // Thread-safe.
    void post(std::function<void()> task);
    void terminate();

    // Main thread only.
    TimerId addTimer(double interval, bool repeats, std::function<void()> fire);
    void cancelTimer(TimerId id);
    void watchDescriptor(int fd, std::function<void()> readable);
    // Runs after every pass of the loop (drawing).
    void addObserver(std::function<void()> observer);
    // Virtual clock: moves time forward, firing timers and finishing animations on the way.
    void advance(double seconds);
    // Runs until terminate(); returns once the queue's terminate task ran.
    void run();

private:
    struct Timer {
        double due;
        double interval;
        bool repeats;
        std::function<void()> fire;
    };
    bool runPosted();
    void fireTimersUpTo(double t);
    double nextDeadline() const;
    void afterPass();

    const bool virtual_;
    double virtualNow_ = 0;
    double startSteady_ = 0;
    int wakeFd_ = -1;
    std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
    bool terminated_ = false;
    std::map<TimerId, Timer> timers_;
    TimerId nextTimer_ = 1;
    std::map<int, std::function<void()>> descriptors_;
    std::vector<std::function<void()>> observers_;
};

}  // namespace appkit
