#pragma once
// The daemon's background work (re-transcriptions, preview loops, rolling decode loops): each body
// runs on a thread of its own with a stop token that the batch recognizer also sees, so a
// cancelled task stops at its next model prediction. A handle cancels and awaits one task without
// owning its thread; the threads belong to the group, which joins them once they have finished and,
// at shutdown, cancels and joins whatever still runs.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

namespace vocalith_run {

class BackgroundTask {
public:
    void cancel() { stop_.request_stop(); }
    bool isCancelled() const { return stop_.stop_requested(); }
    // Blocks until the body has returned.
    void wait();
    bool finished() const;
    std::stop_token stopToken() const { return stop_.get_token(); }

private:
    friend class BackgroundTasks;
    void markFinished();

    std::stop_source stop_;
    mutable std::mutex mutex_;
    std::condition_variable done_;
    bool finished_ = false;
};

using TaskHandle = std::shared_ptr<BackgroundTask>;

class BackgroundTasks {
public:
    BackgroundTasks() = default;
    ~BackgroundTasks() { shutdown(); }
    BackgroundTasks(const BackgroundTasks&) = delete;
    BackgroundTasks& operator=(const BackgroundTasks&) = delete;

    // Starts the body; an exception it lets out is swallowed (the task simply ends).
    TaskHandle spawn(std::function<void(std::stop_token)> body);
    // Cancels every task and joins every thread; later spawns start nothing.
    void shutdown();
    std::size_t running() const;

private:
    struct Entry {
        TaskHandle task;
        std::thread thread;
    };
    void reapFinishedLocked();

    mutable std::mutex mutex_;
    std::list<Entry> entries_;
    bool stopped_ = false;
};

// Sleeps for `duration` unless the token is asked to stop first; false when it was.
bool sleepUnlessStopped(const std::stop_token& token, std::chrono::milliseconds duration);

}  // namespace vocalith_run
