// Listen-only key tap for one process, over XInput2 raw events.
#include "quartz/EventTap.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "X11Errors.hpp"

namespace quartz {

namespace {

class X11PidTap final : public EventTap {
public:
    X11PidTap(Display* d, int xiOpcode, int xtestDevice, pid_t pid, CGEventTapCallBack cb)
        : dpy_(d), xiOpcode_(xiOpcode), xtestDevice_(xtestDevice), pid_(pid), callback_(std::move(cb)) {
        pidAtom_ = XInternAtom(d, "_NET_WM_PID", False);
        userDataAtom_ = XInternAtom(d, "_TAVRO_EVENT_SOURCE_USER_DATA", False);
        posterAtom_ = XInternAtom(d, "_TAVRO_EVENT_POSTER", False);
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(bits, XI_RawKeyPress);  // on the master keyboard: one event per press, its source named
        XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
        XISelectEvents(d, DefaultRootWindow(d), &mask, 1);
        XFlush(d);
        if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
    }
    ~X11PidTap() override {
        XCloseDisplay(dpy_);
        for (int fd : wake_)
            if (fd >= 0) ::close(fd);
    }

    void stop() override {
        stopping_ = true;
        if (wake_[1] >= 0) {
            const char c = 1;
            (void)!::write(wake_[1], &c, 1);
        }
    }

    void enable(bool on) override { enabled_ = on; }

    void run() override {
        while (!stopping_) {
            if (XPending(dpy_) == 0) {
                pollfd p[2] = {{ConnectionNumber(dpy_), POLLIN, 0}, {wake_[0], POLLIN, 0}};
                if (::poll(p, wake_[0] >= 0 ? 2 : 1, -1) < 0 && errno != EINTR) return;
                if (p[0].revents & (POLLHUP | POLLERR)) return;
                continue;
            }
            XEvent ev;
            XNextEvent(dpy_, &ev);
            if (ev.type != GenericEvent || ev.xcookie.extension != xiOpcode_) continue;
            if (!XGetEventData(dpy_, &ev.xcookie)) continue;
            if (ev.xcookie.evtype == XI_RawKeyPress && enabled_) {
                const auto* raw = static_cast<const XIRawEvent*>(ev.xcookie.data);
                if (focusBelongsToPid()) {
                    auto event = Event::createKeyboardEvent(nullptr, 0, true);
                    event->setIntegerValueField(CGEventField::eventSourceUserData,
                                                raw->sourceid == xtestDevice_ ? publishedUserData() : 0);
                    callback_(CGEventType::keyDown, *event);
                }
            }
            XFreeEventData(dpy_, &ev.xcookie);
        }
    }

private:
    std::int64_t publishedUserData() {
        Atom type = None;
        int format = 0;
        unsigned long n = 0, after = 0;
        unsigned char* data = nullptr;
        std::int64_t value = 0;
        const Window poster = XGetSelectionOwner(dpy_, posterAtom_);
        if (poster == None) return 0;
        if (XGetWindowProperty(dpy_, poster, userDataAtom_, 0, 2, False, XA_CARDINAL, &type, &format,
                               &n, &after, &data) == Success && data) {
            if (format == 32 && n == 2) {
                const auto* l = reinterpret_cast<const long*>(data);
                value = static_cast<std::int64_t>((static_cast<std::uint64_t>(l[1]) << 32) |
                                                  (static_cast<std::uint64_t>(l[0]) & 0xFFFFFFFFu));
            }
            XFree(data);
        }
        return value;
    }

    bool focusBelongsToPid() {
        Window focus = None;
        int revert = 0;
        XGetInputFocus(dpy_, &focus, &revert);
        for (Window w = focus; w != None && w != PointerRoot;) {
            Atom type = None;
            int format = 0;
            unsigned long n = 0, after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(dpy_, w, pidAtom_, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after, &data) ==
                    Success && data) {
                const long pid = n == 1 ? *reinterpret_cast<const long*>(data) : 0;
                XFree(data);
                return pid == pid_;
            }
            Window root = None, parent = None, *children = nullptr;
            unsigned int count = 0;
            if (!XQueryTree(dpy_, w, &root, &parent, &children, &count)) return false;
            if (children) XFree(children);
            if (parent == root) return false;
            w = parent;
        }
        return false;
    }

    Display* dpy_;
    int xiOpcode_;
    int xtestDevice_;
    pid_t pid_;
    CGEventTapCallBack callback_;
    Atom pidAtom_ = None;
    Atom userDataAtom_ = None;
    Atom posterAtom_ = None;
    std::atomic<bool> enabled_{false};
    std::atomic<bool> stopping_{false};
    int wake_[2] = {-1, -1};
};

}  // namespace

std::unique_ptr<EventTap> EventTap::createForPid(pid_t pid, CGEventTapPlacement, CGEventTapOptions options,
                                                 CGEventMask mask, CGEventTapCallBack callback) {
    // Only the listen-only key-down tap exists on this backing.
    if (options != CGEventTapOptions::listenOnly || mask != kCGEventMaskKeyDown || pid < 1) return nullptr;
    Display* d = XOpenDisplay(nullptr);
    if (!d) return nullptr;
    XSetErrorHandler(ignoreX11Errors);
    int opcode = 0, ev = 0, err = 0, major = 2, minor = 0;
    if (!XQueryExtension(d, "XInputExtension", &opcode, &ev, &err) || XIQueryVersion(d, &major, &minor) != Success) {
        XCloseDisplay(d);
        return nullptr;
    }
    int xtest = -1, count = 0;
    XIDeviceInfo* devices = XIQueryDevice(d, XIAllDevices, &count);
    for (int i = 0; i < count; ++i)
        if (devices[i].use == XISlaveKeyboard && std::strstr(devices[i].name, "XTEST")) xtest = devices[i].deviceid;
    if (devices) XIFreeDeviceInfo(devices);
    return std::make_unique<X11PidTap>(d, opcode, xtest, pid, std::move(callback));
}

}  // namespace quartz
