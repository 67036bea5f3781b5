#include "asr/TaskCancellation.hpp"

namespace vocalith {
namespace {
thread_local std::stop_token current;
}

CancellationScope::CancellationScope(std::stop_token token) : previous_(std::move(current)) {
    current = std::move(token);
}

CancellationScope::~CancellationScope() { current = std::move(previous_); }

std::stop_token currentStopToken() { return current; }

void checkCancellation() {
    if (current.stop_requested()) throw CancellationError();
}

}  // namespace vocalith
