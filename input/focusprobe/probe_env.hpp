#pragma once
// What the probes need from the process: where output goes, the clock, the workspace and the loop.
// The program uses the real ones; tests substitute each.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>

namespace platform::accessibility {
class Workspace;
class RunLoop;
}  // namespace platform::accessibility

namespace focusprobe {

struct ProbeEnv {
    using Clock = std::chrono::steady_clock;  // deadlines never follow wall-clock jumps

    platform::accessibility::Workspace* workspace = nullptr;
    platform::accessibility::RunLoop* runLoop = nullptr;
    // Each call is one unbuffered write of the whole text.
    std::function<void(const std::string&)> writeOut;
    std::function<void(const std::string&)> writeErr;
    std::function<Clock::time_point()> now;
    std::function<void(std::chrono::microseconds)> sleep;
    // The parent of a process from the process table; none when it cannot be read.
    std::function<std::optional<pid_t>(pid_t)> parentPid;
    // The process the system holds responsible for another; empty when there is no such lookup.
    std::function<std::optional<pid_t>(pid_t)> responsiblePidFn;
    // Taken once at start.
    bool trusted = false;

    void debug(const std::string& message) const;
};

// stdout/stderr file descriptors, the steady clock, the desktop's workspace and main loop.
ProbeEnv systemEnv();

}  // namespace focusprobe
