#include "models/WatchedTransfer.hpp"

#include <cmath>
#include <utility>

#include "models/DownloadLog.hpp"
#include "models/StallWatchdog.hpp"

namespace vocalith {

namespace f = platform::foundation;

WatchedTransfer::WatchedTransfer(std::string path, std::int64_t minStallBytes, double stallWindow, bool retryFollows)
    : path_(std::move(path)), minStallBytes_(minStallBytes), stallWindow_(stallWindow), retryFollows_(retryFollows) {}

WatchedTransfer::~WatchedTransfer() {
    if (watchdog_) watchdog_->cancel();
}

bool WatchedTransfer::attachTaskLocked(std::shared_ptr<f::URLSessionTask> task) {
    if (cancelled_) {
        finished_ = true;
        return false;
    }
    task_ = std::move(task);
    windowStart_ = std::chrono::steady_clock::now();
    return true;
}

void WatchedTransfer::startWatchdog() {
    if (minStallBytes_ < 1 || !(stallWindow_ > 0)) return;
    std::weak_ptr<WatchedTransfer> weak = weak_from_this();
    auto timer = StallWatchdogQueue::shared().schedule(stallWindow_, [weak] {
        if (auto self = weak.lock()) self->checkStall();
    });
    std::unique_lock lock(mutex_);
    if (finished_) {
        lock.unlock();
        timer->cancel();
        return;
    }
    watchdog_ = std::move(timer);
}

std::shared_ptr<f::URLSessionTask> WatchedTransfer::cancelLocked() {
    cancelled_ = true;
    return task_;
}

std::shared_ptr<StallWatchdogTimer> WatchedTransfer::takeWatchdogLocked() { return std::exchange(watchdog_, nullptr); }

bool WatchedTransfer::finishLocked() {
    if (finished_) return false;
    finished_ = true;
    task_.reset();
    return true;
}

void WatchedTransfer::cancelFromAwaiter() {
    std::shared_ptr<f::URLSessionTask> task;
    {
        std::lock_guard lock(mutex_);
        task = cancelLocked();
    }
    if (task) task->cancel();
}

void WatchedTransfer::checkStall() { checkStall(std::chrono::steady_clock::now()); }

void WatchedTransfer::checkStall(std::chrono::steady_clock::time_point now) {
    std::shared_ptr<f::URLSessionTask> task;
    {
        std::lock_guard lock(mutex_);
        if (finished_ || stalled_ || !task_) return;
        if (std::chrono::duration<double>(now - windowStart_).count() < stallWindow_ / 2) return;
        const std::int64_t progress = bytes_ - bytesAtWindowStart_;
        bytesAtWindowStart_ = bytes_;
        windowStart_ = now;
        if (progress >= minStallBytes_) return;
        stalled_ = true;
        task = task_;
    }
    downloadLogger().warning("Download of " + path_ + " stalled (<" + std::to_string(minStallBytes_) + " bytes in " +
                             std::to_string(static_cast<long long>(std::trunc(stallWindow_))) +
                             (retryFollows_ ? "s); cancelling for retry." : "s); cancelling."));
    task->cancel();
}

}  // namespace vocalith
