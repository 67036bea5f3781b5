#pragma once
// Cooperative cancellation, the way a task is cancelled: a thread runs its work inside a
// CancellationScope with a stop token, and long operations check it where they may stop.
#include <stdexcept>
#include <stop_token>

namespace vocalith {

class CancellationError : public std::runtime_error {
public:
    CancellationError() : std::runtime_error("The operation was cancelled.") {}
};

// Makes `token` the calling thread's current stop token until the scope ends (scopes nest).
class CancellationScope {
public:
    explicit CancellationScope(std::stop_token token);
    ~CancellationScope();
    CancellationScope(const CancellationScope&) = delete;
    CancellationScope& operator=(const CancellationScope&) = delete;

private:
    std::stop_token previous_;
};

// The calling thread's current stop token (none outside every scope).
std::stop_token currentStopToken();

// Throws CancellationError when the current stop token has been asked to stop.
void checkCancellation();

}  // namespace vocalith
