#pragma once
// Running applications as the input programs ask about them.
//
// The X11 backing takes the frontmost application from EWMH: the window named by the root's
// _NET_ACTIVE_WINDOW (or, with no window manager, the input focus and its ancestors) and its
// _NET_WM_PID.
#include <optional>
#include <sys/types.h>

namespace appkit {

struct RunningApplication {
    pid_t processIdentifier = 0;
};

class Workspace {
public:
    // nullopt when no application is frontmost or the desktop cannot be reached.
    static std::optional<RunningApplication> frontmostApplication();
};

}  // namespace appkit
