#pragma once
// A serial work queue on its own thread: blocks run one at a time in submission order. `sync` waits for
// its block; calling it from a block of the same queue runs the block in place instead of deadlocking.
// Delayed blocks wait on the queue's own thread, so scheduling many costs no threads.
// A repeating timer submits its handler to a queue.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace tavro {

class SerialQueue {
public:
    explicit SerialQueue(std::string label);
    // Runs the blocks already queued, then stops the thread; delayed blocks not yet due are dropped.
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void async(std::function<void()> block);
    void sync(const std::function<void()>& block);
    // Queues `block` once `delay` has passed; blocks due at the same time run in submission order.
    void asyncAfter(std::chrono::steady_clock::duration delay, std::function<void()> block);
    bool isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }
    const std::string& label() const { return label_; }

private:
    void run();

    std::string label_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> blocks_;
    std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> delayed_;
    bool stopping_ = false;
    std::thread thread_;
};

// Fires `handler` on `queue` first after `first`, then every `interval`, until cancelled or destroyed.
// A firing never queues up behind a previous one that has not run yet.
class RepeatingTimer {
public:
    using Duration = std::chrono::steady_clock::duration;
    RepeatingTimer(SerialQueue& queue, Duration first, Duration interval, std::function<void()> handler);
    ~RepeatingTimer();
    RepeatingTimer(const RepeatingTimer&) = delete;
    RepeatingTimer& operator=(const RepeatingTimer&) = delete;

    // No firing starts after this returns, and one already running has ended, unless this is called from
    // the handler itself. Safe to call from the handler, and from several threads at once: the first
    // joins the timer's thread.
    void cancel();

private:
    struct State;  // holds the timer's thread too
    std::shared_ptr<State> state_;
};

}  // namespace tavro
