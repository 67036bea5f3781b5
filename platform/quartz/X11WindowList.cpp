// The window list over EWMH.
#include "quartz/WindowList.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <memory>

#include "X11Errors.hpp"

namespace quartz {

namespace {

struct DisplayCloser {
    void operator()(Display* d) const { XCloseDisplay(d); }
};

std::vector<unsigned long> longs(Display* d, Window w, Atom prop, Atom type) {
    Atom actual = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> out;
    if (XGetWindowProperty(d, w, prop, 0, 4096, False, type, &actual, &format, &n, &after, &data) == Success && data) {
        if (format == 32) {
            const auto* v = reinterpret_cast<const unsigned long*>(data);
            out.assign(v, v + n);
        }
        XFree(data);
    }
    return out;
}

std::optional<std::string> text(Display* d, Window w, Atom prop, Atom type) {
    Atom actual = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<std::string> out;
    if (XGetWindowProperty(d, w, prop, 0, 1024, False, type, &actual, &format, &n, &after, &data) == Success && data) {
        if (format == 8 && actual == type) out = std::string(reinterpret_cast<const char*>(data), n);
        XFree(data);
    }
    return out;
}

bool has(const std::vector<unsigned long>& v, Atom a) { return std::find(v.begin(), v.end(), a) != v.end(); }

}  // namespace

std::optional<std::vector<CGWindowInfo>> CGWindowListCopyWindowInfo(CGWindowListOption option,
                                                                    CGWindowID relativeToWindow) {
    if (relativeToWindow != kCGNullWindowID) return std::nullopt;
    std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
    if (!display) return std::nullopt;
    Display* d = display.get();
    XSetErrorHandler(ignoreX11Errors);
    const Window root = DefaultRootWindow(d);
    const Atom windowType = XInternAtom(d, "_NET_WM_WINDOW_TYPE", False);
    const Atom typeDesktop = XInternAtom(d, "_NET_WM_WINDOW_TYPE_DESKTOP", False);
    const Atom typeDock = XInternAtom(d, "_NET_WM_WINDOW_TYPE_DOCK", False);
    const Atom state = XInternAtom(d, "_NET_WM_STATE", False);
    const Atom stateAbove = XInternAtom(d, "_NET_WM_STATE_ABOVE", False);
    const Atom pidAtom = XInternAtom(d, "_NET_WM_PID", False);
    const Atom nameAtom = XInternAtom(d, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);

    // Bottom to top, either from the window manager or from the stacking order of the root's children.
    std::vector<unsigned long> windows = longs(d, root, XInternAtom(d, "_NET_CLIENT_LIST_STACKING", False), XA_WINDOW);
    if (windows.empty()) {
        Window r = None, parent = None, *children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(d, root, &r, &parent, &children, &count) && children) {
            windows.assign(children, children + count);
            XFree(children);
        }
    }

    std::vector<CGWindowInfo> list;
    for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
        const Window w = *it;
        XWindowAttributes attrs;
        if (!XGetWindowAttributes(d, w, &attrs)) continue;
        if ((option & kCGWindowListOptionOnScreenOnly) && attrs.map_state != IsViewable) continue;
        const auto types = longs(d, w, windowType, XA_ATOM);
        if ((option & kCGWindowListExcludeDesktopElements) && has(types, typeDesktop)) continue;

        CGWindowInfo info;
        info[kCGWindowNumber] = static_cast<std::int64_t>(w);
        std::int64_t layer = 0;
        if (has(types, typeDock)) layer = 20;
        else if (has(longs(d, w, state, XA_ATOM), stateAbove)) layer = 3;
        info[kCGWindowLayer] = layer;
        int x = 0, y = 0;
        Window child = None;
        XTranslateCoordinates(d, w, root, 0, 0, &x, &y, &child);
        info[kCGWindowBounds] = CFDictionary{{"X", static_cast<double>(x)},
                                             {"Y", static_cast<double>(y)},
                                             {"Width", static_cast<double>(attrs.width)},
                                             {"Height", static_cast<double>(attrs.height)}};
        XClassHint hint{};
        if (XGetClassHint(d, w, &hint)) {
            if (hint.res_class) {
                std::string owner = hint.res_class;
                if (owner == "Onboard") owner = "AssistiveControl";
                info[kCGWindowOwnerName] = owner;
            }
            if (hint.res_name) XFree(hint.res_name);
            if (hint.res_class) XFree(hint.res_class);
        }
        if (const auto pid = longs(d, w, pidAtom, XA_CARDINAL); pid.size() == 1)
            info[kCGWindowOwnerPID] = static_cast<std::int64_t>(pid[0]);
        if (auto name = text(d, w, nameAtom, utf8)) info[kCGWindowName] = *name;
        else if (auto plain = text(d, w, XA_WM_NAME, XA_STRING)) info[kCGWindowName] = *plain;
        list.push_back(std::move(info));
    }
    return list;
}

}  // namespace quartz
