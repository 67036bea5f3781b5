// Session-wide tap over evdev: each keyboard and mouse is grabbed, and what passes the tap goes out
// again through a uinput clone of the device (EvdevTranslator does the translation).
#include "quartz/EventTap.hpp"
#include "quartz/EvdevTranslator.hpp"

#include <X11/Xlib.h>
#include <libevdev/libevdev-uinput.h>
#include <libevdev/libevdev.h>
#include <linux/input-event-codes.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace quartz {

namespace {

struct Device {
    int fd = -1;
    libevdev* dev = nullptr;
    libevdev_uinput* clone = nullptr;
    bool grabbed = false;
    std::vector<InputEvent> frame;
};

class EvdevEventTap final : public EventTap, private EvdevTranslator::Devices {
public:
    EvdevEventTap(std::vector<Device> devices, CGEventMask mask, CGEventTapOptions options, CGEventTapActiveCallBack cb)
        : devices_(std::move(devices)), translator_(*this, mask, options, std::move(cb)) {
        if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
        display_ = XOpenDisplay(nullptr);  // only for pointer positions; absent is fine
        for (const auto& d : devices_)
            if (libevdev_has_event_code(d.dev, EV_LED, LED_CAPSL) && libevdev_get_event_value(d.dev, EV_LED, LED_CAPSL))
                translator_.setCapsLock(true);
    }
    ~EvdevEventTap() override {
        for (auto& d : devices_) {
            if (d.fd < 0) continue;
            if (d.grabbed) libevdev_grab(d.dev, LIBEVDEV_UNGRAB);
            if (d.clone) libevdev_uinput_destroy(d.clone);
            libevdev_free(d.dev);
            ::close(d.fd);
        }
        if (display_) XCloseDisplay(display_);
        for (int fd : wake_)
            if (fd >= 0) ::close(fd);
    }

    void enable(bool on) override {
        enabled_ = on;
        translator_.setEnabled(on);
        if (!on)
            for (auto& d : devices_)
                if (d.fd >= 0) ungrab(d);
        // Grabs happen in the loop once no key of a device is held, so that no press stays behind on
        // the desktop without its release.
    }

    void stop() override {
        stopping_ = true;
        if (wake_[1] >= 0) {
            const char c = 1;
            (void)!::write(wake_[1], &c, 1);
        }
    }

    void run() override {
        while (!stopping_) {
            if (enabled_)
                for (auto& d : devices_) grabWhenIdle(d);
            std::vector<int> fds;
            for (const auto& d : devices_) fds.push_back(d.fd);
            const auto round = pollEvdevDevices(fds, wake_[0], -1, lost_);
            if (!round) return;
            for (std::size_t i : round->gone) drop(i);
            for (std::size_t i : round->readable)
                if (!stopping_ && devices_[i].fd >= 0) readDevice(i);
            const bool alive = std::any_of(devices_.begin(), devices_.end(), [](const Device& d) { return d.fd >= 0; });
            if (!alive && !stopping_) {
                lost_ = "every tapped keyboard and mouse went away";
                return;
            }
        }
    }

    std::string lostReason() const override { return lost_; }

private:
    // An unplugged device is closed and left out of every later wait, its clone with it (the
    // kernel lets go of whatever the clone held). Its place stays, so the other devices keep their
    // numbers.
    void drop(std::size_t index) {
        Device& d = devices_[index];
        if (d.fd < 0) return;
        translator_.deviceGone(index);
        if (d.clone) libevdev_uinput_destroy(d.clone);
        libevdev_free(d.dev);
        ::close(d.fd);
        d = Device{};
    }

    void grabWhenIdle(Device& d) {
        if (d.grabbed || d.fd < 0) return;
        for (unsigned code = 0; code <= KEY_MAX; ++code)
            if (libevdev_has_event_code(d.dev, EV_KEY, code) && libevdev_get_event_value(d.dev, EV_KEY, code)) return;
        d.grabbed = libevdev_grab(d.dev, LIBEVDEV_GRAB) == 0;
    }

    void ungrab(Device& d) {
        if (d.grabbed) libevdev_grab(d.dev, LIBEVDEV_UNGRAB);
        d.grabbed = false;
    }

    void readDevice(std::size_t index) {
        Device& d = devices_[index];
        input_event ev{};
        unsigned flag = LIBEVDEV_READ_FLAG_NORMAL;
        for (;;) {
            const int rc = libevdev_next_event(d.dev, flag, &ev);
            if (rc == LIBEVDEV_READ_STATUS_SYNC) {
                flag = LIBEVDEV_READ_FLAG_SYNC;  // dropped events: replay the device's state
            } else if (rc == -EAGAIN && flag == LIBEVDEV_READ_FLAG_SYNC) {
                flag = LIBEVDEV_READ_FLAG_NORMAL;
                continue;
            } else if (rc == -ENODEV) {
                return drop(index);
            } else if (rc != LIBEVDEV_READ_STATUS_SUCCESS) {
                return;
            }
            if (!d.grabbed) continue;  // the desktop has it already
            if (ev.type == EV_SYN && ev.code == SYN_REPORT) {
                std::vector<InputEvent> frame;
                frame.swap(d.frame);
                translator_.frame(index, frame);
            } else if (ev.type != EV_SYN) {
                d.frame.push_back({ev.type, ev.code, ev.value});
            }
        }
    }

    void emit(std::size_t device, const InputEvent& e) override {
        if (devices_[device].clone) libevdev_uinput_write_event(devices_[device].clone, e.type, e.code, e.value);
    }
    bool hasKey(std::size_t device, unsigned code) const override {
        return devices_[device].dev && libevdev_has_event_code(devices_[device].dev, EV_KEY, code);
    }
    std::size_t count() const override { return devices_.size(); }
    CGPoint pointer() const override {
        if (!display_) return {};
        Window root = None, child = None;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned mask = 0;
        if (!XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &rx, &ry, &wx, &wy, &mask)) return {};
        return {static_cast<double>(rx), static_cast<double>(ry)};
    }

    std::vector<Device> devices_;
    EvdevTranslator translator_;
    Display* display_ = nullptr;
    std::atomic<bool> enabled_{false};
    std::atomic<bool> stopping_{false};
    int wake_[2] = {-1, -1};
    std::string lost_;
};

constexpr const char* kAccessNote =
    " (the event tap needs read access to /dev/input/event* and write access to /dev/uinput)";

bool isKeyboardOrMouse(libevdev* dev) {
    if (!libevdev_has_event_type(dev, EV_KEY)) return false;
    return libevdev_has_event_code(dev, EV_KEY, KEY_A) || libevdev_has_event_code(dev, EV_KEY, KEY_LEFTCTRL) ||
           libevdev_has_event_code(dev, EV_KEY, BTN_LEFT);
}

}  // namespace

std::unique_ptr<EventTap> makeEvdevEventTap(CGEventMask mask, CGEventTapOptions options,
                                            CGEventTapActiveCallBack callback, std::string& error) {
    if (const int probe = ::open("/dev/uinput", O_WRONLY | O_NONBLOCK | O_CLOEXEC); probe < 0) {
        error = std::string("cannot open /dev/uinput: ") + std::strerror(errno) + kAccessNote;
        return nullptr;
    } else {
        ::close(probe);
    }
    DIR* dir = ::opendir("/dev/input");
    if (!dir) {
        error = std::string("cannot read /dev/input: ") + std::strerror(errno) + kAccessNote;
        return nullptr;
    }
    std::vector<std::string> paths;
    while (const dirent* entry = ::readdir(dir))
        if (std::strncmp(entry->d_name, "event", 5) == 0) paths.push_back(std::string("/dev/input/") + entry->d_name);
    ::closedir(dir);
    std::sort(paths.begin(), paths.end());

    std::vector<Device> devices;
    std::string firstFailure;
    for (const auto& path : paths) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            if (firstFailure.empty()) firstFailure = path + ": " + std::strerror(errno);
            continue;
        }
        Device d;
        d.fd = fd;
        if (libevdev_new_from_fd(fd, &d.dev) != 0 || !isKeyboardOrMouse(d.dev)) {
            if (d.dev) libevdev_free(d.dev);
            ::close(fd);
            continue;
        }
        // The clone repeats nothing by itself: the device's own repeats are passed on.
        libevdev_disable_event_type(d.dev, EV_REP);
        const int rc = libevdev_uinput_create_from_device(d.dev, LIBEVDEV_UINPUT_OPEN_MANAGED, &d.clone);
        if (rc != 0) {
            if (firstFailure.empty()) firstFailure = "/dev/uinput: " + std::string(std::strerror(-rc));
            libevdev_free(d.dev);
            ::close(fd);
            continue;
        }
        devices.push_back(d);
    }
    if (devices.empty()) {
        error = "no keyboard or mouse under /dev/input can be tapped" +
                (firstFailure.empty() ? std::string() : " (" + firstFailure + ")") + kAccessNote;
        return nullptr;
    }
    return std::make_unique<EvdevEventTap>(std::move(devices), mask, options, std::move(callback));
}

}  // namespace quartz
