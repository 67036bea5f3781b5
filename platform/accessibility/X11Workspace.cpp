// Running and frontmost applications from the X11 window manager's EWMH properties and /proc.
#include "accessibility/ProcessTable.hpp"
#include "accessibility/RunLoop.hpp"
#include "accessibility/Workspace.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <glib-unix.h>
#include <glib.h>

#include <algorithm>
#include <mutex>

namespace platform::accessibility {

std::optional<RunningApplication> Workspace::runningApplication(pid_t pid) {
    for (auto& app : runningApplications())
        if (app.processIdentifier == pid) return app;
    return std::nullopt;
}

namespace {

// Windows vanish while we read them; a failed request is an absent value, not a fatal error.
int ignoreXError(Display*, XErrorEvent*) { return 0; }

class X11Workspace final : public Workspace {
public:
    ~X11Workspace() override {
        if (watch_) g_source_remove(watch_);
        if (dpy_) XCloseDisplay(dpy_);
    }

    std::vector<RunningApplication> runningApplications() override {
        std::lock_guard lock(mutex_);
        std::vector<RunningApplication> apps;
        if (!open()) return apps;
        for (Window w : clientWindows()) {
            auto pid = windowPid(w);
            if (!pid) continue;
            auto it = std::find_if(apps.begin(), apps.end(),
                                   [&](const RunningApplication& a) { return a.processIdentifier == *pid; });
            const bool regular = isRegularWindow(w);
            if (it != apps.end()) {
                if (regular) it->activationPolicy = ActivationPolicy::regular;
                if (!it->bundleIdentifier) it->bundleIdentifier = applicationId(w);
                continue;
            }
            apps.push_back(describe(w, *pid, regular));
        }
        return apps;
    }

    std::optional<RunningApplication> frontmostApplication() override {
        std::optional<pid_t> pid;
        {
            std::lock_guard lock(mutex_);
            if (!open()) return std::nullopt;
            pid = activePid();
        }
        if (!pid) return std::nullopt;
        return runningApplication(*pid);
    }

    void observeActivations(RunLoop&, ActivationHandler handler) override {
        std::lock_guard lock(mutex_);
        if (!open()) return;
        handler_ = std::move(handler);
        XSelectInput(dpy_, DefaultRootWindow(dpy_), PropertyChangeMask);
        XFlush(dpy_);
        lastActive_ = activePid();
        if (!watch_) watch_ = g_unix_fd_add(ConnectionNumber(dpy_), G_IO_IN, &X11Workspace::onReadable, this);
    }

private:
    bool open() {
        if (dpy_) return true;
        if (triedOpen_) return false;
        triedOpen_ = true;
        XSetErrorHandler(ignoreXError);
        dpy_ = XOpenDisplay(nullptr);
        if (!dpy_) return false;
        atomClientList_ = XInternAtom(dpy_, "_NET_CLIENT_LIST", False);
        atomActive_ = XInternAtom(dpy_, "_NET_ACTIVE_WINDOW", False);
        atomPid_ = XInternAtom(dpy_, "_NET_WM_PID", False);
        atomType_ = XInternAtom(dpy_, "_NET_WM_WINDOW_TYPE", False);
        atomTypeNormal_ = XInternAtom(dpy_, "_NET_WM_WINDOW_TYPE_NORMAL", False);
        atomTypeDialog_ = XInternAtom(dpy_, "_NET_WM_WINDOW_TYPE_DIALOG", False);
        atomState_ = XInternAtom(dpy_, "_NET_WM_STATE", False);
        atomSkipTaskbar_ = XInternAtom(dpy_, "_NET_WM_STATE_SKIP_TASKBAR", False);
        atomGtkAppId_ = XInternAtom(dpy_, "_GTK_APPLICATION_ID", False);
        atomUtf8_ = XInternAtom(dpy_, "UTF8_STRING", False);
        return true;
    }

    // The raw items of a window property of a given format.
    template <typename T>
    std::vector<T> property(Window w, Atom name, Atom type) {
        std::vector<T> items;
        Atom actualType = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(dpy_, w, name, 0, 1 << 16, False, type, &actualType, &format, &count, &after,
                               &data) != Success || !data) {
            return items;
        }
        if (actualType == type || type == AnyPropertyType) {
            if (format == 32) {
                auto* longs = reinterpret_cast<unsigned long*>(data);  // 32-bit items arrive as longs
                for (unsigned long i = 0; i < count; ++i) items.push_back(static_cast<T>(longs[i]));
            } else if (format == 8) {
                for (unsigned long i = 0; i < count; ++i) items.push_back(static_cast<T>(data[i]));
            }
        }
        XFree(data);
        return items;
    }

    std::vector<Window> clientWindows() {
        const Window root = DefaultRootWindow(dpy_);
        auto managed = property<Window>(root, atomClientList_, XA_WINDOW);
        if (!managed.empty()) return managed;
        // No window manager: the viewable top-level windows (or their first child with a class).
        std::vector<Window> out;
        Window rootRet = 0, parentRet = 0;
        Window* children = nullptr;
        unsigned int n = 0;
        if (!XQueryTree(dpy_, root, &rootRet, &parentRet, &children, &n)) return out;
        for (unsigned int i = 0; i < n; ++i) {
            XWindowAttributes attrs;
            if (!XGetWindowAttributes(dpy_, children[i], &attrs) || attrs.map_state != IsViewable ||
                attrs.override_redirect) {
                continue;
            }
            if (hasClass(children[i])) out.push_back(children[i]);
        }
        if (children) XFree(children);
        return out;
    }

    bool hasClass(Window w) {
        XClassHint hint{};
        if (!XGetClassHint(dpy_, w, &hint)) return false;
        if (hint.res_name) XFree(hint.res_name);
        if (hint.res_class) XFree(hint.res_class);
        return true;
    }

    std::optional<pid_t> windowPid(Window w) {
        auto pids = property<long>(w, atomPid_, XA_CARDINAL);
        if (pids.empty() || pids[0] <= 0) return std::nullopt;
        return static_cast<pid_t>(pids[0]);
    }

    bool isRegularWindow(Window w) {
        auto types = property<Atom>(w, atomType_, XA_ATOM);
        const bool ordinary = types.empty() || std::find(types.begin(), types.end(), atomTypeNormal_) != types.end() ||
                              std::find(types.begin(), types.end(), atomTypeDialog_) != types.end();
        auto states = property<Atom>(w, atomState_, XA_ATOM);
        const bool skip = std::find(states.begin(), states.end(), atomSkipTaskbar_) != states.end();
        return ordinary && !skip;
    }

    std::optional<std::string> utf8Property(Window w, Atom name) {
        auto bytes = property<unsigned char>(w, name, atomUtf8_);
        if (bytes.empty()) return std::nullopt;
        return std::string(bytes.begin(), bytes.end());
    }

    std::optional<std::string> windowClass(Window w) {
        XClassHint hint{};
        if (!XGetClassHint(dpy_, w, &hint)) return std::nullopt;
        std::optional<std::string> cls;
        if (hint.res_class && *hint.res_class) cls = hint.res_class;
        if (hint.res_name) XFree(hint.res_name);
        if (hint.res_class) XFree(hint.res_class);
        return cls;
    }

    std::optional<std::string> applicationId(Window w) {
        if (auto id = utf8Property(w, atomGtkAppId_)) return id;
        return windowClass(w);
    }

    RunningApplication describe(Window w, pid_t pid, bool regular) {
        RunningApplication app;
        app.processIdentifier = pid;
        app.bundleIdentifier = applicationId(w);
        app.localizedName = windowClass(w);
        app.activationPolicy = regular ? ActivationPolicy::regular : ActivationPolicy::accessory;
        app.isTerminated = !processIsAlive(pid);
        return app;
    }

    std::optional<pid_t> activePid() {
        const Window root = DefaultRootWindow(dpy_);
        auto active = property<Window>(root, atomActive_, XA_WINDOW);
        if (!active.empty() && active[0] != None)
            if (auto pid = windowPid(active[0])) return pid;
        // No (live) active window from a window manager: the top-level window holding the input focus.
        Window focus = None;
        int revert = 0;
        XGetInputFocus(dpy_, &focus, &revert);
        while (focus != None && focus != PointerRoot && focus != root) {
            if (auto pid = windowPid(focus)) return pid;
            Window rootRet = 0, parent = 0;
            Window* children = nullptr;
            unsigned int n = 0;
            if (!XQueryTree(dpy_, focus, &rootRet, &parent, &children, &n)) break;
            if (children) XFree(children);
            focus = parent;
        }
        return std::nullopt;
    }

    static gboolean onReadable(gint, GIOCondition, gpointer data) {
        auto* self = static_cast<X11Workspace*>(data);
        bool changed = false;
        std::optional<pid_t> now;
        {
            std::lock_guard lock(self->mutex_);
            while (XPending(self->dpy_)) {
                XEvent ev;
                XNextEvent(self->dpy_, &ev);
                if (ev.type == PropertyNotify && ev.xproperty.atom == self->atomActive_) changed = true;
            }
            if (changed) {
                now = self->activePid();
                changed = now != self->lastActive_;
                self->lastActive_ = now;
            }
        }
        if (changed && self->handler_) {
            std::optional<RunningApplication> app;
            if (now) app = self->runningApplication(*now);
            self->handler_(app);
        }
        return G_SOURCE_CONTINUE;
    }

    std::recursive_mutex mutex_;
    Display* dpy_ = nullptr;
    bool triedOpen_ = false;
    guint watch_ = 0;
    ActivationHandler handler_;
    std::optional<pid_t> lastActive_;
    Atom atomClientList_ = None, atomActive_ = None, atomPid_ = None, atomType_ = None, atomTypeNormal_ = None,
         atomTypeDialog_ = None, atomState_ = None, atomSkipTaskbar_ = None, atomGtkAppId_ = None,
         atomUtf8_ = None;
};

}  // namespace

Workspace& Workspace::shared() {
    static X11Workspace workspace;
    return workspace;
}

}  // namespace platform::accessibility
