// Session-wide tap over evdev: each keyboard and mouse is grabbed, its key and button events become
// tap events, and what passes is re-emitted through a uinput clone of the device.
//
// Modifiers are key states here, not bits on each event: when a passed event's flags lack a class
// whose keys the clones hold down, those keys are released on the clones before it (and pressed
// again before the next event that carries the class); a class the flags add is pressed just for
// the event. A dropped release of a key whose press went out is still re-emitted, so no key stays
// down (and auto-repeats) on the desktop.
#include "quartz/EventTap.hpp"

#include <X11/Xlib.h>
#include <libevdev/libevdev-uinput.h>
#include <libevdev/libevdev.h>
#include <linux/input-event-codes.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <optional>
#include <poll.h>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace quartz {

namespace {

// Linux key codes and the macOS virtual key at the same position (ANSI layout).
constexpr std::pair<int, CGKeyCode> kKeys[] = {
    {KEY_A, 0}, {KEY_S, 1}, {KEY_D, 2}, {KEY_F, 3}, {KEY_H, 4}, {KEY_G, 5}, {KEY_Z, 6}, {KEY_X, 7},
    {KEY_C, 8}, {KEY_V, 9}, {KEY_102ND, 10}, {KEY_B, 11}, {KEY_Q, 12}, {KEY_W, 13}, {KEY_E, 14},
    {KEY_R, 15}, {KEY_Y, 16}, {KEY_T, 17}, {KEY_1, 18}, {KEY_2, 19}, {KEY_3, 20}, {KEY_4, 21},
    {KEY_6, 22}, {KEY_5, 23}, {KEY_EQUAL, 24}, {KEY_9, 25}, {KEY_7, 26}, {KEY_MINUS, 27}, {KEY_8, 28},
    {KEY_0, 29}, {KEY_RIGHTBRACE, 30}, {KEY_O, 31}, {KEY_U, 32}, {KEY_LEFTBRACE, 33}, {KEY_I, 34},
    {KEY_P, 35}, {KEY_ENTER, 36}, {KEY_L, 37}, {KEY_J, 38}, {KEY_APOSTROPHE, 39}, {KEY_K, 40},
    {KEY_SEMICOLON, 41}, {KEY_BACKSLASH, 42}, {KEY_COMMA, 43}, {KEY_SLASH, 44}, {KEY_N, 45}, {KEY_M, 46},
    {KEY_DOT, 47}, {KEY_TAB, 48}, {KEY_SPACE, 49}, {KEY_GRAVE, 50}, {KEY_BACKSPACE, 51}, {KEY_ESC, 53},
    {KEY_RIGHTMETA, 54}, {KEY_LEFTMETA, 55}, {KEY_LEFTSHIFT, 56}, {KEY_CAPSLOCK, 57}, {KEY_LEFTALT, 58},
    {KEY_LEFTCTRL, 59}, {KEY_RIGHTSHIFT, 60}, {KEY_RIGHTALT, 61}, {KEY_RIGHTCTRL, 62}, {KEY_FN, 63},
    {KEY_F17, 64}, {KEY_KPDOT, 65}, {KEY_KPASTERISK, 67}, {KEY_KPPLUS, 69}, {KEY_NUMLOCK, 71},
    {KEY_VOLUMEUP, 72}, {KEY_VOLUMEDOWN, 73}, {KEY_MUTE, 74}, {KEY_KPSLASH, 75}, {KEY_KPENTER, 76},
    {KEY_KPMINUS, 78}, {KEY_F18, 79}, {KEY_F19, 80}, {KEY_KPEQUAL, 81}, {KEY_KP0, 82}, {KEY_KP1, 83},
    {KEY_KP2, 84}, {KEY_KP3, 85}, {KEY_KP4, 86}, {KEY_KP5, 87}, {KEY_KP6, 88}, {KEY_KP7, 89},
    {KEY_F20, 90}, {KEY_KP8, 91}, {KEY_KP9, 92}, {KEY_YEN, 93}, {KEY_RO, 94}, {KEY_KPCOMMA, 95},
    {KEY_F5, 96}, {KEY_F6, 97}, {KEY_F7, 98}, {KEY_F3, 99}, {KEY_F8, 100}, {KEY_F9, 101},
    {KEY_MUHENKAN, 102}, {KEY_F11, 103}, {KEY_HENKAN, 104}, {KEY_F13, 105}, {KEY_F16, 106},
    {KEY_F14, 107}, {KEY_F10, 109}, {KEY_F12, 111}, {KEY_F15, 113}, {KEY_INSERT, 114},
    {KEY_HELP, 114}, {KEY_HOME, 115}, {KEY_PAGEUP, 116}, {KEY_DELETE, 117}, {KEY_F4, 118}, {KEY_END, 119},
    {KEY_F2, 120}, {KEY_PAGEDOWN, 121}, {KEY_F1, 122}, {KEY_LEFT, 123}, {KEY_RIGHT, 124},
    {KEY_DOWN, 125}, {KEY_UP, 126},
};

std::optional<CGKeyCode> virtualKeyFor(int code) {
    for (const auto& [code2, vk] : kKeys)
        if (code2 == code) return vk;
    return std::nullopt;
}

// The four modifier classes with their keys and device-side bits.
struct ModifierClass {
    CGEventFlags flag;
    int left, right;
    CGEventFlags leftBit, rightBit;
};
constexpr std::array<ModifierClass, 4> kClasses{{
    {kCGEventFlagMaskControl, KEY_LEFTCTRL, KEY_RIGHTCTRL, 0x1, 0x2000},
    {kCGEventFlagMaskAlternate, KEY_LEFTALT, KEY_RIGHTALT, 0x20, 0x40},
    {kCGEventFlagMaskShift, KEY_LEFTSHIFT, KEY_RIGHTSHIFT, 0x2, 0x4},
    {kCGEventFlagMaskCommand, KEY_LEFTMETA, KEY_RIGHTMETA, 0x8, 0x10},
}};
constexpr CGEventFlags kCapsLockFlag = 0x10000;
constexpr CGEventFlags kFnFlag = 0x800000;

bool isModifierKey(int code) {
    if (code == KEY_CAPSLOCK || code == KEY_FN) return true;
    return std::any_of(kClasses.begin(), kClasses.end(), [&](const auto& c) { return c.left == code || c.right == code; });
}

std::optional<std::int64_t> buttonNumber(int code) {
    switch (code) {
    case BTN_LEFT: return 0;
    case BTN_RIGHT: return 1;
    case BTN_MIDDLE: return 2;
    case BTN_SIDE: return 3;
    case BTN_EXTRA: return 4;
    case BTN_FORWARD: return 5;
    case BTN_BACK: return 6;
    case BTN_TASK: return 7;
    default: return std::nullopt;
    }
}

struct Device {
    int fd = -1;
    libevdev* dev = nullptr;
    libevdev_uinput* clone = nullptr;
    bool grabbed = false;
    std::vector<input_event> frame;
};

class EvdevEventTap final : public EventTap {
public:
    EvdevEventTap(std::vector<Device> devices, CGEventMask mask, CGEventTapOptions options, CGEventTapActiveCallBack cb)
        : devices_(std::move(devices)), mask_(mask), listenOnly_(options == CGEventTapOptions::listenOnly),
          callback_(std::move(cb)) {
        if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
        display_ = XOpenDisplay(nullptr);  // only for pointer positions; absent is fine
        for (const auto& d : devices_)
            if (libevdev_has_event_code(d.dev, EV_LED, LED_CAPSL) && libevdev_get_event_value(d.dev, EV_LED, LED_CAPSL))
                capsLock_ = true;
    }
    ~EvdevEventTap() override {
        for (auto& d : devices_) {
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
        if (!on)
            for (auto& d : devices_) ungrab(d);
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
            std::vector<pollfd> p;
            for (const auto& d : devices_) p.push_back({d.fd, POLLIN, 0});
            if (wake_[0] >= 0) p.push_back({wake_[0], POLLIN, 0});
            if (::poll(p.data(), p.size(), -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            bool alive = false;
            for (std::size_t i = 0; i < devices_.size() && !stopping_; ++i) {
                if (p[i].revents & (POLLHUP | POLLERR | POLLNVAL)) continue;  // unplugged
                alive = true;
                if (p[i].revents & POLLIN) readDevice(i);
            }
            if (!alive) return;
        }
    }

private:
    void grabWhenIdle(Device& d) {
        if (d.grabbed) return;
        for (int code = 0; code <= KEY_MAX; ++code)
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
            } else if (rc != LIBEVDEV_READ_STATUS_SUCCESS) {
                return;
            }
            if (!d.grabbed) continue;  // the desktop has it already
            if (ev.type == EV_SYN && ev.code == SYN_REPORT) {
                handleFrame(index);
            } else {
                d.frame.push_back(ev);
            }
        }
    }

    void emit(std::size_t index, unsigned type, unsigned code, int value) {
        libevdev_uinput_write_event(devices_[index].clone, type, code, value);
    }
    void syn(std::size_t index) { emit(index, EV_SYN, SYN_REPORT, 0); }

    CGEventFlags currentFlags() const {
        CGEventFlags f = 0;
        for (const auto& c : kClasses) {
            if (held_.count(c.left)) f |= c.flag | c.leftBit;
            if (held_.count(c.right)) f |= c.flag | c.rightBit;
        }
        if (capsLock_) f |= kCapsLockFlag;
        if (held_.count(KEY_FN)) f |= kFnFlag;
        return f;
    }

    bool inMask(CGEventType t) const {
        return static_cast<unsigned>(t) < 64 && (mask_ & CGEventMaskBit(t)) != 0;
    }

    // Calls the callback when the tap wants this type; the event to let pass, or nullptr.
    Event* filter(Event& e) {
        if (!enabled_ || !inMask(e.type())) return &e;
        Event* out = callback_(e.type(), e);
        return listenOnly_ ? &e : out;
    }

    void handleFrame(std::size_t index) {
        Device& d = devices_[index];
        std::vector<input_event> frame;
        frame.swap(d.frame);
        std::vector<input_event> rest;
        bool moved = false;
        for (const auto& ev : frame) {
            if (ev.type == EV_KEY) {
                handleKey(index, ev.code, ev.value);
            } else {
                if (ev.type == EV_REL && (ev.code == REL_X || ev.code == REL_Y)) moved = true;
                rest.push_back(ev);
            }
        }
        if (rest.empty()) return;
        std::vector<std::size_t> temporary;
        if (moved && leftButtonDown_) {
            auto e = Event::create(CGEventType::leftMouseDragged);
            e->setFlags(currentFlags());
            e->setLocation(pointer());
            Event* out = filter(*e);
            if (!out) {
                std::erase_if(rest, [](const input_event& ev) {
                    return ev.type == EV_REL && (ev.code == REL_X || ev.code == REL_Y);
                });
            } else {
                temporary = syncModifiers(out->flags());
            }
        }
        for (const auto& ev : rest) emit(index, ev.type, ev.code, ev.value);
        syn(index);
        releaseTemporary(temporary);
    }

    void handleKey(std::size_t index, int code, int value) {
        const bool down = value != 0;
        const bool repeat = value == 2;
        if (!repeat && isModifierKey(code)) {
            if (down) held_.insert(code);
            else held_.erase(code);
            if (code == KEY_CAPSLOCK && down) capsLock_ = !capsLock_;
        }
        std::unique_ptr<Event> e;
        if (auto button = buttonNumber(code)) {
            if (repeat) return forward(index, code, value);
            if (code == BTN_LEFT) leftButtonDown_ = down;
            const CGEventType t = *button == 0 ? (down ? CGEventType::leftMouseDown : CGEventType::leftMouseUp)
                                  : *button == 1 ? (down ? CGEventType::rightMouseDown : CGEventType::rightMouseUp)
                                                 : (down ? CGEventType::otherMouseDown : CGEventType::otherMouseUp);
            e = Event::create(t);
            e->setIntegerValueField(CGEventField::mouseEventButtonNumber, *button);
            e->setLocation(pointer());
        } else if (auto vk = virtualKeyFor(code)) {
            if (isModifierKey(code)) {
                if (repeat) return forward(index, code, value);
                e = Event::create(CGEventType::flagsChanged);
            } else {
                e = Event::create(down ? CGEventType::keyDown : CGEventType::keyUp);
            }
            e->setIntegerValueField(CGEventField::keyboardEventKeycode, *vk);
        } else {
            return forward(index, code, value);
        }
        e->setFlags(currentFlags());
        Event* out = filter(*e);
        if (!out) {
            if (!down && pressedOn_.count(code)) forward(index, code, 0);
            return;
        }
        if (e->type() == CGEventType::flagsChanged) return forward(index, code, value);
        const auto temporary = syncModifiers(out->flags());
        forward(index, code, value);
        releaseTemporary(temporary);
    }

    // Re-emits one key event on its clone and keeps the record of what the clones hold down.
    void forward(std::size_t index, int code, int value) {
        emit(index, EV_KEY, static_cast<unsigned>(code), value);
        syn(index);
        if (value == 1) {
            pressedOn_[code] = index;
            if (isModifierKey(code)) emitted_.insert(code);
        } else if (value == 0) {
            pressedOn_.erase(code);
            emitted_.erase(code);
        }
    }

    // Makes the modifier keys the clones hold match the classes of `flags`; returns the devices of
    // keys pressed only for this event (as index * (KEY_MAX + 1) + code).
    std::vector<std::size_t> syncModifiers(CGEventFlags flags) {
        std::vector<std::size_t> temporary;
        for (const auto& c : kClasses) {
            const bool want = (flags & c.flag) != 0;
            for (int key : {c.left, c.right}) {
                const bool out = emitted_.count(key) != 0;
                const auto on = pressedOn_.find(key);
                if (!want && out && on != pressedOn_.end()) {
                    emit(on->second, EV_KEY, static_cast<unsigned>(key), 0);
                    syn(on->second);
                    emitted_.erase(key);  // still pressed (pressedOn_): pressed again when wanted
                }
            }
            if (!want || emitted_.count(c.left) || emitted_.count(c.right)) continue;
            bool restored = false;
            for (int key : {c.left, c.right}) {
                const auto on = pressedOn_.find(key);
                if (on == pressedOn_.end()) continue;
                emit(on->second, EV_KEY, static_cast<unsigned>(key), 1);
                syn(on->second);
                emitted_.insert(key);
                restored = true;
            }
            if (restored) continue;
            for (std::size_t i = 0; i < devices_.size(); ++i) {
                if (!libevdev_has_event_code(devices_[i].dev, EV_KEY, static_cast<unsigned>(c.left))) continue;
                emit(i, EV_KEY, static_cast<unsigned>(c.left), 1);
                syn(i);
                temporary.push_back(i * (KEY_MAX + 1) + static_cast<std::size_t>(c.left));
                break;
            }
        }
        return temporary;
    }

    void releaseTemporary(const std::vector<std::size_t>& temporary) {
        for (std::size_t t : temporary) {
            const std::size_t index = t / (KEY_MAX + 1);
            emit(index, EV_KEY, static_cast<unsigned>(t % (KEY_MAX + 1)), 0);
            syn(index);
        }
    }

    CGPoint pointer() const {
        if (!display_) return {};
        Window root = None, child = None;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned mask = 0;
        if (!XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &rx, &ry, &wx, &wy, &mask)) return {};
        return {static_cast<double>(rx), static_cast<double>(ry)};
    }

    std::vector<Device> devices_;
    CGEventMask mask_;
    bool listenOnly_;
    CGEventTapActiveCallBack callback_;
    Display* display_ = nullptr;
    std::atomic<bool> enabled_{false};
    std::atomic<bool> stopping_{false};
    int wake_[2] = {-1, -1};
    std::set<int> held_;                        // modifier keys held on the devices
    std::set<int> emitted_;                     // modifier keys the clones hold down
    std::map<int, std::size_t> pressedOn_;      // keys whose press went out, with their device
    bool capsLock_ = false;
    bool leftButtonDown_ = false;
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
