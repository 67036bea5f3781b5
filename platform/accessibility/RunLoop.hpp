#pragma once
// The loop that delivers observer notifications, workspace activations and timers on one thread.
// RunLoop::main() is the process's GLib main context (where AT-SPI events arrive); ManualRunLoop is
// the test double with a virtual monotonic clock.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>

namespace platform::accessibility {

class RunLoop {
public:
    using TimerId = std::uint64_t;
    virtual ~RunLoop() = default;

    // Timers run on the loop's thread; delays are measured on a monotonic clock.
    virtual TimerId scheduleAfter(std::chrono::milliseconds delay, std::function<void()> fn) = 0;
    virtual TimerId scheduleRepeating(std::chrono::milliseconds interval, std::function<void()> fn) = 0;
    virtual void cancel(TimerId id) = 0;
    // Runs until stop().
    virtual void run() = 0;
    virtual void stop() = 0;

    static RunLoop& main();
};

class ManualRunLoop final : public RunLoop {
public:
    TimerId scheduleAfter(std::chrono::milliseconds delay, std::function<void()> fn) override;
    TimerId scheduleRepeating(std::chrono::milliseconds interval, std::function<void()> fn) override;
    void cancel(TimerId id) override;
    void run() override {}
    void stop() override {}

    // Moves the virtual clock forward, firing due timers in time order.
    void advance(std::chrono::milliseconds by);
    std::chrono::milliseconds now() const { return now_; }
    std::size_t pendingTimers() const { return timers_.size(); }

private:
    struct Timer {
        std::chrono::milliseconds due;
        std::chrono::milliseconds interval;  // 0: once
        std::function<void()> fn;
    };
    std::chrono::milliseconds now_{0};
    TimerId next_ = 1;
    std::map<TimerId, Timer> timers_;
};

}  // namespace platform::accessibility
