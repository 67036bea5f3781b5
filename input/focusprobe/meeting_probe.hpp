#pragma once
// Where a meeting may be running: the windows, addresses and tabs of the applications behind the
// processes that use a microphone.
#include "accessibility/AXUIElement.hpp"

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace focusprobe {

struct ProbeEnv;
using platform::accessibility::AXUIElement;

void emitMeetingProbe(const ProbeEnv& env, const std::vector<pid_t>& pids, bool trusted);
pid_t owningAppPid(const ProbeEnv& env, pid_t pid);
// 0 when the process table cannot be read.
pid_t parentPid(const ProbeEnv& env, pid_t pid);
pid_t responsiblePid(const ProbeEnv& env, pid_t pid);
void collectTabTitles(const AXUIElement& element, int depth, int& visited, std::vector<std::string>& into);

}  // namespace focusprobe
