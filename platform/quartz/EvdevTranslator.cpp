#include "quartz/EvdevTranslator.hpp"

#include <linux/input-event-codes.h>
#include <poll.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace quartz {

namespace {

// Linux key codes and the macOS virtual key at the same position (ANSI layout).
constexpr std::pair<unsigned, CGKeyCode> kKeys[] = {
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


// The four modifier classes with their keys and device-side bits.
struct ModifierClass {
    CGEventFlags flag;
    unsigned left, right;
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

bool isModifierKey(unsigned code) {
    if (code == KEY_CAPSLOCK || code == KEY_FN) return true;
    return std::any_of(kClasses.begin(), kClasses.end(), [&](const auto& c) { return c.left == code || c.right == code; });
}

std::optional<std::int64_t> buttonNumber(unsigned code) {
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

}  // namespace

std::optional<CGKeyCode> EvdevTranslator::virtualKeyFor(unsigned code) {
    for (const auto& [linuxCode, vk] : kKeys)
        if (linuxCode == code) return vk;
    return std::nullopt;
}

EvdevTranslator::EvdevTranslator(Devices& devices, CGEventMask mask, CGEventTapOptions options,
                                 CGEventTapActiveCallBack callback)
    : devices_(devices), mask_(mask), listenOnly_(options == CGEventTapOptions::listenOnly),
      callback_(std::move(callback)) {}

void EvdevTranslator::key(std::size_t device, unsigned code, int value) {
    devices_.emit(device, {EV_KEY, code, value});
    devices_.emit(device, {EV_SYN, SYN_REPORT, 0});
}

CGEventFlags EvdevTranslator::currentFlags() const {
    CGEventFlags f = 0;
    for (const auto& c : kClasses) {
        if (held_.count(c.left)) f |= c.flag | c.leftBit;
        if (held_.count(c.right)) f |= c.flag | c.rightBit;
    }
    if (capsLock_) f |= kCapsLockFlag;
    if (held_.count(KEY_FN)) f |= kFnFlag;
    return f;
}

// Calls the callback when the tap wants this type; the event to let pass, or nullptr.
Event* EvdevTranslator::filter(Event& e) {
    const auto t = static_cast<unsigned>(e.type());
    if (!enabled_ || t >= 64 || !(mask_ & CGEventMaskBit(e.type()))) return &e;
    Event* out = callback_(e.type(), e);
    return listenOnly_ ? &e : out;
}

void EvdevTranslator::frame(std::size_t device, const std::vector<InputEvent>& events) {
    std::vector<InputEvent> rest;
    bool moved = false;
    for (const auto& ev : events) {
        if (ev.type == EV_KEY) {
            handleKey(device, ev.code, ev.value);
        } else {
            if (ev.type == EV_REL && (ev.code == REL_X || ev.code == REL_Y)) moved = true;
            rest.push_back(ev);
        }
    }
    if (rest.empty()) return;
    std::vector<std::pair<std::size_t, unsigned>> temporary;
    if (moved && leftButtonDown_) {
        auto e = Event::create(CGEventType::leftMouseDragged);
        e->setFlags(currentFlags());
        e->setLocation(devices_.pointer());
        if (Event* out = filter(*e); !out) {
            std::erase_if(rest, [](const InputEvent& ev) {
                return ev.type == EV_REL && (ev.code == REL_X || ev.code == REL_Y);
            });
            if (rest.empty()) return;
        } else {
            temporary = syncModifiers(out->flags());
        }
    }
    for (const auto& ev : rest) devices_.emit(device, ev);
    devices_.emit(device, {EV_SYN, SYN_REPORT, 0});
    release(temporary);
}

void EvdevTranslator::handleKey(std::size_t device, unsigned code, int value) {
    const bool down = value != 0;
    const bool repeat = value == 2;
    if (!repeat && isModifierKey(code)) {
        if (down) held_[code] = device;
        else held_.erase(code);
        if (code == KEY_CAPSLOCK && down) capsLock_ = !capsLock_;
    }
    std::unique_ptr<Event> e;
    if (auto button = buttonNumber(code)) {
        if (repeat) return forward(device, code, value);
        if (code == BTN_LEFT) leftButtonDown_ = down;
        const CGEventType t = *button == 0 ? (down ? CGEventType::leftMouseDown : CGEventType::leftMouseUp)
                              : *button == 1 ? (down ? CGEventType::rightMouseDown : CGEventType::rightMouseUp)
                                             : (down ? CGEventType::otherMouseDown : CGEventType::otherMouseUp);
        e = Event::create(t);
        e->setIntegerValueField(CGEventField::mouseEventButtonNumber, *button);
        e->setLocation(devices_.pointer());
    } else if (auto vk = virtualKeyFor(code)) {
        if (isModifierKey(code)) {
            if (repeat) return forward(device, code, value);
            e = Event::create(CGEventType::flagsChanged);
        } else {
            e = Event::create(down ? CGEventType::keyDown : CGEventType::keyUp);
        }
        e->setIntegerValueField(CGEventField::keyboardEventKeycode, *vk);
    } else {
        return forward(device, code, value);
    }
    e->setFlags(currentFlags());
    Event* out = filter(*e);
    if (!out) {
        if (!down && pressedOn_.count(code)) forward(pressedOn_[code], code, 0);
        return;
    }
    if (e->type() == CGEventType::flagsChanged) return forward(device, code, value);
    const auto temporary = syncModifiers(out->flags());
    forward(device, code, value);
    release(temporary);
}

// Re-emits one key event on its clone and keeps the record of what the clones hold down.
void EvdevTranslator::forward(std::size_t device, unsigned code, int value) {
    key(device, code, value);
    if (value == 1) {
        pressedOn_[code] = device;
        if (isModifierKey(code)) emitted_.insert(code);
    } else if (value == 0) {
        pressedOn_.erase(code);
        emitted_.erase(code);
    }
}

// Makes the modifier keys the clones hold match the classes of `flags`; returns the keys pressed
// only for this event, with their devices.
std::vector<std::pair<std::size_t, unsigned>> EvdevTranslator::syncModifiers(CGEventFlags flags) {
    std::vector<std::pair<std::size_t, unsigned>> temporary;
    for (const auto& c : kClasses) {
        const bool want = (flags & c.flag) != 0;
        if (!want) {
            for (unsigned k : {c.left, c.right}) {
                const auto on = pressedOn_.find(k);
                if (!emitted_.count(k) || on == pressedOn_.end()) continue;
                key(on->second, k, 0);
                emitted_.erase(k);  // still pressed (pressedOn_): pressed again when wanted
            }
            continue;
        }
        if (emitted_.count(c.left) || emitted_.count(c.right)) continue;
        bool restored = false;
        for (unsigned k : {c.left, c.right}) {
            const auto on = pressedOn_.find(k);
            if (on == pressedOn_.end()) continue;
            key(on->second, k, 1);
            emitted_.insert(k);
            restored = true;
        }
        if (restored) continue;
        // Held but never let through, or added by the callback: pressed for this event only.
        const unsigned k = held_.count(c.right) && !held_.count(c.left) ? c.right : c.left;
        for (std::size_t i = 0; i < devices_.count(); ++i) {
            if (!devices_.hasKey(i, k)) continue;
            key(i, k, 1);
            temporary.emplace_back(i, k);
            break;
        }
    }
    return temporary;
}

void EvdevTranslator::release(const std::vector<std::pair<std::size_t, unsigned>>& temporary) {
    for (const auto& [device, code] : temporary) key(device, code, 0);
}

void EvdevTranslator::deviceGone(std::size_t device) {
    std::erase_if(held_, [&](const auto& entry) { return entry.second == device; });
    for (auto it = pressedOn_.begin(); it != pressedOn_.end();) {
        if (it->second != device) {
            ++it;
            continue;
        }
        emitted_.erase(it->first);
        if (it->first == BTN_LEFT) leftButtonDown_ = false;
        it = pressedOn_.erase(it);
    }
}

std::optional<EvdevPollRound> pollEvdevDevices(const std::vector<int>& fds, int wakeFd, int timeoutMs,
                                               std::string& error) {
    std::vector<pollfd> p;
    std::vector<std::size_t> index;
    for (std::size_t i = 0; i < fds.size(); ++i) {
        if (fds[i] < 0) continue;
        p.push_back({fds[i], POLLIN, 0});
        index.push_back(i);
    }
    if (wakeFd >= 0) p.push_back({wakeFd, POLLIN, 0});
    int n;
    do {
        n = ::poll(p.data(), p.size(), timeoutMs);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        error = std::string("waiting for input events failed: ") + std::strerror(errno);
        return std::nullopt;
    }
    EvdevPollRound round;
    for (std::size_t k = 0; k < index.size(); ++k) {
        if (p[k].revents & (POLLHUP | POLLERR | POLLNVAL)) round.gone.push_back(index[k]);
        else if (p[k].revents & POLLIN) round.readable.push_back(index[k]);
    }
    round.woken = wakeFd >= 0 && (p.back().revents & POLLIN);
    return round;
}

}  // namespace quartz
