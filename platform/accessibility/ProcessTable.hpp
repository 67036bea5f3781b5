#pragma once
// Process facts from /proc.
#include <optional>
#include <sys/types.h>

namespace platform::accessibility {

// The parent of a process, or none when it cannot be read.
std::optional<pid_t> parentProcess(pid_t pid);
// True while the process exists and is not a zombie.
bool processIsAlive(pid_t pid);

}  // namespace platform::accessibility
