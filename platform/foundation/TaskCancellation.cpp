#include "foundation/TaskCancellation.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

namespace platform::foundation {
namespace {
thread_local std::stop_token tCurrent;
}

TaskCancellation::Scope::Scope(std::stop_token token) : previous_(std::exchange(tCurrent, std::move(token))) {}
TaskCancellation::Scope::~Scope() { tCurrent = std::move(previous_); }

std::stop_token TaskCancellation::current() { return tCurrent; }

void TaskCancellation::sleep(double seconds) {
    std::stop_token token = current();
    if (token.stop_requested()) throw CancellationError();
    if (seconds <= 0) return;
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(seconds));
    cv.wait_until(lock, token, deadline, [] { return false; });
    if (token.stop_requested()) throw CancellationError();
}

}  // namespace platform::foundation
