#pragma once
// The one serial queue on which the stall watchdogs of all transfers fire: repeating timers, each
// run on the queue's thread, one at a time.
#include <functional>
#include <memory>

namespace vocalith {

class StallWatchdogTimer {
public:
    virtual ~StallWatchdogTimer() = default;
    virtual void cancel() = 0;
};

class StallWatchdogQueue {
public:
    static constexpr const char* label = "com.vocalith.download.stall-watchdog";
    static StallWatchdogQueue& shared();

    // First fires `interval` seconds from now, then every `interval` seconds until cancelled.
    std::shared_ptr<StallWatchdogTimer> schedule(double interval, std::function<void()> handler);

    ~StallWatchdogQueue();

private:
    StallWatchdogQueue();
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vocalith
