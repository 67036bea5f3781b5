#pragma once
// What the data delegate of every hub request shares: its task, cancellation by the awaiting
// call, and the stall watchdog on the shared queue, which cancels a task that brings fewer than
// the least bytes in a window (the delegate then completes it as stalled). runWatched runs one
// request on a session of its own under the request's overall deadline.
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "foundation/TaskCancellation.hpp"
#include "foundation/URLSession.hpp"

namespace vocalith {

class StallWatchdogTimer;

class WatchedTransfer : public platform::foundation::URLSessionDataDelegate,
                        public std::enable_shared_from_this<WatchedTransfer> {
public:
    ~WatchedTransfer() override;

    // The awaiting call was cancelled.
    void cancelFromAwaiter();
    // One watchdog check. A check that comes less than half a window after the window began (a
    // timer catching up after its thread was held up) judges nothing; a late one judges the whole
    // real time since the window began.
    void checkStall();
    void checkStall(std::chrono::steady_clock::time_point now);

protected:
    // `path` names the request in the stall warning and error; `retryFollows` tells them whether
    // the request will be tried again.
    WatchedTransfer(std::string path, std::int64_t minStallBytes, double stallWindow, bool retryFollows);

    // Keeps the continuation (in `slot`) and the task, and starts the watchdog when it is on. When
    // the awaiting call was cancelled before the transfer could start, the task is cancelled and
    // the call fails with the platform's cancellation error instead.
    template <typename Continuation>
    void attachContinuation(std::optional<Continuation>& slot, Continuation continuation,
                            std::shared_ptr<platform::foundation::URLSessionTask> task) {
        {
            std::unique_lock lock(mutex_);
            if (!attachTaskLocked(task)) {
                lock.unlock();
                task->cancel();
                continuation.set_exception(std::make_exception_ptr(platform::foundation::CancellationError()));
                return;
            }
            slot = std::move(continuation);
        }
        startWatchdog();
    }
    // Under `mutex_`: the task, for cancelling it outside the lock, with `cancelled_` set.
    std::shared_ptr<platform::foundation::URLSessionTask> cancelLocked();
    // Under `mutex_`, at completion: the watchdog, to be cancelled outside the lock.
    std::shared_ptr<StallWatchdogTimer> takeWatchdogLocked();
    // Under `mutex_`, at completion: marks the transfer finished and lets its task go; false when
    // it already was finished.
    bool finishLocked();

    std::mutex mutex_;
    const std::string path_;
    const std::int64_t minStallBytes_;
    const double stallWindow_;
    const bool retryFollows_;
    // Guarded by mutex_.
    std::shared_ptr<platform::foundation::URLSessionTask> task_;
    std::int64_t bytes_ = 0;  // what the watchdog counts
    bool finished_ = false;
    bool stalled_ = false;
    bool cancelled_ = false;

private:
    bool attachTaskLocked(std::shared_ptr<platform::foundation::URLSessionTask> task);
    void startWatchdog();

    std::shared_ptr<StallWatchdogTimer> watchdog_;
    std::int64_t bytesAtWindowStart_ = 0;
    std::chrono::steady_clock::time_point windowStart_ = std::chrono::steady_clock::now();
};

// Runs `request` on a session of its own made from `configuration`, its resource timeout held to
// `deadline` seconds (0 or less: the configuration's own), with `delegate`, and waits for the
// delegate to complete the call; cancelling the awaiting task cancels the transfer.
template <typename Delegate, typename Result>
Result runWatched(platform::foundation::URLSessionConfiguration configuration, double deadline,
                  const std::shared_ptr<Delegate>& delegate, const platform::foundation::URLRequest& request) {
    namespace f = platform::foundation;
    if (deadline > 0 &&
        !(configuration.timeoutIntervalForResource > 0 && configuration.timeoutIntervalForResource < deadline))
        configuration.timeoutIntervalForResource = deadline;
    f::URLSession session(std::move(configuration), delegate);
    std::promise<Result> continuation;
    auto result = continuation.get_future();
    {
        std::stop_callback onCancel(f::TaskCancellation::current(), [&] { delegate->cancelFromAwaiter(); });
        auto task = session.dataTask(request);
        delegate->attach(std::move(continuation), task);
        task->resume();
        result.wait();
    }
    session.finishTasksAndInvalidate();
    return result.get();
}

}  // namespace vocalith
