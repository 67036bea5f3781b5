#include "appkit/Workspace.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace appkit {

namespace {

std::optional<long> cardinal(Display* d, Window w, Atom prop, Atom type) {
    Atom actual = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, prop, 0, 1, False, type, &actual, &format, &n, &after, &data) != Success || !data)
        return std::nullopt;
    std::optional<long> v;
    if (format == 32 && n == 1) v = *reinterpret_cast<const long*>(data);
    XFree(data);
    return v;
}

}  // namespace

std::optional<RunningApplication> Workspace::frontmostApplication() {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return std::nullopt;
    const Window root = DefaultRootWindow(d);
    const Atom pidAtom = XInternAtom(d, "_NET_WM_PID", False);
    Window w = None;
    if (auto active = cardinal(d, root, XInternAtom(d, "_NET_ACTIVE_WINDOW", False), XA_WINDOW); active && *active)
        w = static_cast<Window>(*active);
    if (w == None) {
        int revert = 0;
        XGetInputFocus(d, &w, &revert);
    }
    std::optional<RunningApplication> app;
    while (w != None && w != PointerRoot && w != root) {
        if (auto pid = cardinal(d, w, pidAtom, XA_CARDINAL)) {
            if (*pid > 0) app = RunningApplication{static_cast<pid_t>(*pid)};
            break;
        }
        Window r = None, parent = None, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(d, w, &r, &parent, &children, &count)) break;
        if (children) XFree(children);
        w = parent;
    }
    XCloseDisplay(d);
    return app;
}

}  // namespace appkit
