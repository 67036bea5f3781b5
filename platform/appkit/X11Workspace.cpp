#include "appkit/Workspace.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace appkit {

namespace {

std::optional<long> cardinal(Display* display, Window window, Atom prop, Atom type) {
    Atom actual = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, prop, 0, 1, False, type, &actual, &format, &items, &after, &data) != Success || !data)
        return std::nullopt;
    std::optional<long> value;
    if (format == 32 && items == 1) value = *reinterpret_cast<const long*>(data);
    XFree(data);
    return value;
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
