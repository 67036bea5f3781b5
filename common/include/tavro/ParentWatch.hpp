#pragma once
// Notices that the process that started us is gone. The parent the program had when it was loaded
// (parentAtStart) is compared with the current one: an orphan is adopted by init or by a subreaper,
// so any change means the parent died, also when it died before the watch was made.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <sys/types.h>
#include <thread>

namespace tavro {

class ParentWatch {
public:
    // `onGone` runs once, on the watch's own thread, at the first check that finds the parent changed.
    ParentWatch(std::chrono::milliseconds first, std::chrono::milliseconds interval, std::function<void()> onGone);
    ~ParentWatch();
    ParentWatch(const ParentWatch&) = delete;
    ParentWatch& operator=(const ParentWatch&) = delete;

    pid_t parentAtStart() const { return parent_; }
    static bool parentChanged(pid_t parentAtStart);

private:
    pid_t parent_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace tavro
