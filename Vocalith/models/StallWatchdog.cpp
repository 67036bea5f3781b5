#include "models/StallWatchdog.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace vocalith {

namespace {
using Clock = std::chrono::steady_clock;
}  // namespace

struct StallWatchdogQueue::Impl {
    struct Timer : StallWatchdogTimer {
        std::function<void()> handler;
        Clock::duration interval;
        Clock::time_point deadline;
        bool cancelled = false;  // guarded by the queue's mutex
        std::mutex* queueMutex = nullptr;
        std::condition_variable* queueCv = nullptr;

        void cancel() override {
            std::lock_guard lock(*queueMutex);
            cancelled = true;
            queueCv->notify_all();
        }
    };

    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::shared_ptr<Timer>> timers;
    bool stopping = false;
    std::thread thread;

    void run() {
        std::unique_lock lock(mutex);
        while (!stopping) {
            std::erase_if(timers, [](const auto& t) { return t->cancelled; });
            if (timers.empty()) {
                cv.wait(lock);
                continue;
            }
            auto soonest = timers.front();
            for (const auto& t : timers)
                if (t->deadline < soonest->deadline) soonest = t;
            if (Clock::now() < soonest->deadline) {
                cv.wait_until(lock, soonest->deadline);
                continue;
            }
            // A timer held up past several deadlines fires once, not once per missed deadline.
            soonest->deadline = std::max(soonest->deadline + soonest->interval, Clock::now() + soonest->interval);
            auto handler = soonest->handler;
            lock.unlock();
            handler();
            lock.lock();
        }
    }
};

StallWatchdogQueue& StallWatchdogQueue::shared() {
    static StallWatchdogQueue queue;
    return queue;
}

StallWatchdogQueue::StallWatchdogQueue() : impl_(std::make_unique<Impl>()) {
    impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
}

StallWatchdogQueue::~StallWatchdogQueue() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->cv.notify_all();
    if (impl_->thread.joinable()) impl_->thread.join();
}

std::shared_ptr<StallWatchdogTimer> StallWatchdogQueue::schedule(double interval, std::function<void()> handler) {
    auto timer = std::make_shared<Impl::Timer>();
    timer->handler = std::move(handler);
    timer->interval = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(interval));
    timer->deadline = Clock::now() + timer->interval;
    timer->queueMutex = &impl_->mutex;
    timer->queueCv = &impl_->cv;
    {
        std::lock_guard lock(impl_->mutex);
        impl_->timers.push_back(timer);
    }
    impl_->cv.notify_all();
    return timer;
}

}  // namespace vocalith
