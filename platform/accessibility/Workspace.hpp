#pragma once
// Running and frontmost applications. The real backing reads the X11 window manager's EWMH
// properties (_NET_CLIENT_LIST, _NET_ACTIVE_WINDOW, _NET_WM_PID, WM_CLASS, _GTK_APPLICATION_ID) and
// /proc; the test double is FakeDesktop.
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace platform::accessibility {

class RunLoop;

// Regular: an application with ordinary top-level windows (what a user switches between).
enum class ActivationPolicy { regular, accessory, prohibited };

struct RunningApplication {
    pid_t processIdentifier = 0;
    // The application identifier (GTK application id, else the WM_CLASS class).
    std::optional<std::string> bundleIdentifier;
    std::optional<std::string> localizedName;
    ActivationPolicy activationPolicy = ActivationPolicy::regular;
    bool isTerminated = false;
};

class Workspace {
public:
    using ActivationHandler = std::function<void(const std::optional<RunningApplication>&)>;
    virtual ~Workspace() = default;

    // In the order the window system lists them.
    virtual std::vector<RunningApplication> runningApplications() = 0;
    virtual std::optional<RunningApplication> frontmostApplication() = 0;
    // The application of a process, looked up afresh (isTerminated reflects the process now).
    virtual std::optional<RunningApplication> runningApplication(pid_t pid);
    // Calls the handler on the loop's thread whenever another application becomes active.
    virtual void observeActivations(RunLoop& loop, ActivationHandler handler) = 0;

    // The desktop's workspace (X11 + /proc).
    static Workspace& shared();
};

}  // namespace platform::accessibility
