#include "tavro/ParentWatch.hpp"

#include <unistd.h>

#include "tavro/ProgramStart.hpp"

namespace tavro {

bool ParentWatch::parentChanged(pid_t parentAtStart) {
    const pid_t now = ::getppid();
    return now != parentAtStart || now == 1;
}

ParentWatch::ParentWatch(std::chrono::milliseconds first, std::chrono::milliseconds interval,
                         std::function<void()> onGone)
    : parent_(tavro::parentAtStart()) {  // the free function, not our accessor
    thread_ = std::thread([this, first, interval, onGone = std::move(onGone)] {
        auto next = std::chrono::steady_clock::now() + first;
        std::unique_lock lock(mutex_);
        for (;;) {
            if (cv_.wait_until(lock, next, [&] { return stop_; })) return;
            next += interval;
            if (parentChanged(parent_)) {
                lock.unlock();
                onGone();
                return;
            }
        }
    });
}

ParentWatch::~ParentWatch() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) {
        if (thread_.get_id() == std::this_thread::get_id()) thread_.detach();
        else thread_.join();
    }
}

}  // namespace tavro
