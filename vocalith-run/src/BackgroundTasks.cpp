#include "BackgroundTasks.hpp"

#include "asr/TaskCancellation.hpp"

namespace vocalith_run {

void BackgroundTask::wait() {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return finished_; });
}

bool BackgroundTask::finished() const {
    std::lock_guard lock(mutex_);
    return finished_;
}

void BackgroundTask::markFinished() {
    {
        std::lock_guard lock(mutex_);
        finished_ = true;
    }
    done_.notify_all();
}

TaskHandle BackgroundTasks::spawn(std::function<void(std::stop_token)> body) {
    auto task = std::make_shared<BackgroundTask>();
    std::lock_guard lock(mutex_);
    reapFinishedLocked();
    if (stopped_) {
        task->cancel();
        task->markFinished();
        return task;
    }
    entries_.push_back(Entry{task, {}});
    entries_.back().thread = std::thread([task, body = std::move(body)] {
        try {
            const vocalith::CancellationScope scope(task->stopToken());
            body(task->stopToken());
        } catch (...) {
        }
        task->markFinished();
    });
    return task;
}

void BackgroundTasks::reapFinishedLocked() {
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->task->finished()) {
            it->thread.join();
            it = entries_.erase(it);
        } else {
            ++it;
        }
    }
}

void BackgroundTasks::shutdown() {
    std::list<Entry> entries;
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        entries.swap(entries_);
    }
    for (auto& e : entries) e.task->cancel();
    for (auto& e : entries) e.thread.join();
}

std::size_t BackgroundTasks::running() const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& e : entries_) n += e.task->finished() ? 0 : 1;
    return n;
}

bool sleepUnlessStopped(const std::stop_token& token, std::chrono::milliseconds duration) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    return !wake.wait_for(lock, token, duration, [] { return false; }) && !token.stop_requested();
}

}  // namespace vocalith_run
