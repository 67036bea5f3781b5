#pragma once
// Cancellation of the work a thread is doing on behalf of a task: a stop token that the thread
// carries while it runs an operation, checked where the operation says it is.
#include <stdexcept>
#include <stop_token>

namespace platform::foundation {

// The concurrency runtime's cancellation error.
class CancellationError : public std::runtime_error {
public:
    CancellationError() : std::runtime_error("The operation was cancelled.") {}
};

class TaskCancellation {
public:
    // Makes `token` the current thread's cancellation token for the scope's life.
    class Scope {
    public:
        explicit Scope(std::stop_token token);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        std::stop_token previous_;
    };

    // The current thread's token; one that never stops when no scope is open.
    static std::stop_token current();
    static bool isCancelled() { return current().stop_requested(); }
    static void checkCancellation() {
        if (isCancelled()) throw CancellationError();
    }
    // Sleeps, waking at once when the current task is cancelled; throws CancellationError then.
    static void sleep(double seconds);
};

}  // namespace platform::foundation
