#include "tavro/SerialQueue.hpp"

#include <atomic>

namespace tavro {

SerialQueue::SerialQueue(std::string label) : label_(std::move(label)), thread_([this] { run(); }) {}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    ready_.notify_all();
    if (thread_.joinable()) {
        if (isCurrent()) thread_.detach();
        else thread_.join();
    }
}

void SerialQueue::async(std::function<void()> block) {
    {
        std::lock_guard lock(mutex_);
        blocks_.push_back(std::move(block));
    }
    ready_.notify_one();
}

void SerialQueue::sync(const std::function<void()>& block) {
    if (isCurrent()) {
        block();
        return;
    }
    std::mutex doneMutex;
    std::condition_variable doneCv;
    bool done = false;
    async([&] {
        block();
        std::lock_guard lock(doneMutex);
        done = true;
        doneCv.notify_all();
    });
    std::unique_lock lock(doneMutex);
    doneCv.wait(lock, [&] { return done; });
}

void SerialQueue::asyncAfter(std::chrono::steady_clock::duration delay, std::function<void()> block) {
    {
        std::lock_guard lock(mutex_);
        delayed_.emplace(std::chrono::steady_clock::now() + delay, std::move(block));
    }
    ready_.notify_one();
}

void SerialQueue::run() {
    for (;;) {
        std::function<void()> block;
        {
            std::unique_lock lock(mutex_);
            for (;;) {
                const auto now = std::chrono::steady_clock::now();
                while (!delayed_.empty() && delayed_.begin()->first <= now) {
                    blocks_.push_back(std::move(delayed_.begin()->second));
                    delayed_.erase(delayed_.begin());
                }
                if (!blocks_.empty()) break;
                if (stopping_) return;
                if (delayed_.empty()) ready_.wait(lock);
                else ready_.wait_until(lock, delayed_.begin()->first);
            }
            block = std::move(blocks_.front());
            blocks_.pop_front();
        }
        block();
    }
}

struct RepeatingTimer::State {
    std::mutex mutex;
    std::condition_variable cv;
    bool cancelled = false;
    // A handler running, and on which thread: cancel() waits for it unless called from it.
    bool firing = false;
    std::thread::id firingThread;
    std::atomic<bool> pending{false};
    // Published under `mutex` by the constructor, taken under it by the one cancel() that joins it.
    std::thread thread;
};

RepeatingTimer::RepeatingTimer(SerialQueue& queue, Duration first, Duration interval, std::function<void()> handler)
    : state_(std::make_shared<State>()) {
    // Held while the thread starts: the thread's first step, and a cancel() from a handler that fires
    // at once, wait until the thread is in place.
    std::lock_guard published(state_->mutex);
    state_->thread = std::thread([state = state_, &queue, first, interval, handler = std::move(handler)] {
        auto next = std::chrono::steady_clock::now() + first;
        std::unique_lock lock(state->mutex);
        for (;;) {
            if (state->cv.wait_until(lock, next, [&] { return state->cancelled; })) return;
            next += interval;
            if (state->pending.exchange(true)) continue;
            queue.async([state, handler] {
                {
                    std::lock_guard l(state->mutex);
                    if (state->cancelled) return;
                    state->firing = true;
                    state->firingThread = std::this_thread::get_id();
                }
                state->pending = false;
                handler();
                {
                    std::lock_guard l(state->mutex);
                    state->firing = false;
                }
                state->cv.notify_all();
            });
        }
    });
}

RepeatingTimer::~RepeatingTimer() { cancel(); }

void RepeatingTimer::cancel() {
    std::thread thread;
    {
        std::unique_lock lock(state_->mutex);
        state_->cancelled = true;
        // Whoever cancels first joins; a later or concurrent cancel() finds nothing left to join.
        thread = std::move(state_->thread);
        state_->cv.notify_all();
        // A firing that passed its check before this ends before the owner gets back what the
        // handler touches; the handler cancelling itself cannot wait for itself.
        const auto self = std::this_thread::get_id();
        state_->cv.wait(lock, [&] { return !state_->firing || state_->firingThread == self; });
    }
    if (thread.joinable()) thread.join();
}

}  // namespace tavro
