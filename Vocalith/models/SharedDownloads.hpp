#pragma once
// One download per key at a time: a call that finds the same download already running waits for
// its outcome instead of starting another. Stores run downloads through it with their own lock
// released, so their other calls go on meanwhile.
//
// A waiter whose own task is cancelled stops waiting (CancellationError); the download goes on
// for the others. When the running call was cancelled, a waiter that was not takes it over.
#include <condition_variable>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "foundation/TaskCancellation.hpp"
#include "models/RetryPolicy.hpp"

namespace vocalith {

template <typename Result>
class SharedDownloads {
public:
    // `download` runs on this thread unless a call for `key` is already running; `onWait` is told
    // once when this call waits for another instead.
    template <typename Download>
    Result run(const std::string& key, Download&& download, const std::function<void()>& onWait = {}) {
        std::unique_lock lock(mutex_);
        bool told = false;
        for (auto it = flights_.find(key); it != flights_.end(); it = flights_.find(key)) {
            const std::shared_ptr<Flight> flight = it->second;
            if (!told && onWait) onWait();
            told = true;
            const std::stop_token token = platform::foundation::TaskCancellation::current();
            if (!changed_.wait(lock, token, [&] { return flight->done; }))
                throw platform::foundation::CancellationError();
            if (flight->result) return *flight->result;
            if (token.stop_requested() || !RetryPolicy::isCancellation(flight->error))
                std::rethrow_exception(flight->error);
        }
        const auto flight = std::make_shared<Flight>();
        flights_.emplace(key, flight);
        lock.unlock();
        std::optional<Result> result;
        std::exception_ptr error;
        try {
            result.emplace(download());
        } catch (...) {
            error = std::current_exception();
        }
        lock.lock();
        flight->result = result;
        flight->error = error;
        flight->done = true;
        flights_.erase(key);
        lock.unlock();
        changed_.notify_all();
        if (error) std::rethrow_exception(error);
        return std::move(*result);
    }

private:
    struct Flight {
        bool done = false;
        std::optional<Result> result;
        std::exception_ptr error;
    };

    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::map<std::string, std::shared_ptr<Flight>> flights_;
};

}  // namespace vocalith
