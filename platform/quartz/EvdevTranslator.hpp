#pragma once
// The evdev tap's translation, apart from its devices: input events of grabbed keyboards and mice
// become tap events, and what passes goes out again as input events for the devices' clones.
//
// Modifiers are key states here, not bits on each event: when a passed event's flags lack a class
// whose keys the clones hold down, those keys are released on the clones before it (and pressed
// again before the next event that carries the class); a class the flags add is pressed just for
// the event. A dropped release of a key whose press went out is still re-emitted, so no key stays
// down (and auto-repeats) on the desktop.
#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "quartz/EventTap.hpp"

namespace quartz {

struct InputEvent {
    unsigned type;
    unsigned code;
    int value;
};

// One wait of the tap's loop over its devices' descriptors (-1 for a device already dropped) and a
// wake descriptor: which devices have input, and which reported a hang-up or an error and must be
// dropped (polling them again would return at once, forever). Nothing on failure, with `error` set.
struct EvdevPollRound {
    std::vector<std::size_t> readable;
    std::vector<std::size_t> gone;
    bool woken = false;
};
std::optional<EvdevPollRound> pollEvdevDevices(const std::vector<int>& fds, int wakeFd, int timeoutMs,
                                               std::string& error);

class EvdevTranslator {
public:
    // Where translated events go, and what the translation needs to know of the devices.
    class Devices {
    public:
        virtual ~Devices() = default;
        virtual void emit(std::size_t device, const InputEvent& event) = 0;  // to the device's clone
        virtual bool hasKey(std::size_t device, unsigned code) const = 0;
        virtual std::size_t count() const = 0;
        virtual CGPoint pointer() const = 0;
    };

    EvdevTranslator(Devices& devices, CGEventMask mask, CGEventTapOptions options, CGEventTapActiveCallBack callback);

    void setEnabled(bool on) { enabled_ = on; }
    void setCapsLock(bool on) { capsLock_ = on; }
    // One frame of a device (its events up to SYN_REPORT, without it).
    void frame(std::size_t device, const std::vector<InputEvent>& events);
    // The device went away (unplugged, or its descriptor failed): what it held is held no more,
    // and its clone, gone with it, holds nothing either.
    void deviceGone(std::size_t device);

    static std::optional<CGKeyCode> virtualKeyFor(unsigned code);

private:
    CGEventFlags currentFlags() const;
    Event* filter(Event& e);
    void handleKey(std::size_t device, unsigned code, int value);
    void forward(std::size_t device, unsigned code, int value);
    std::vector<std::pair<std::size_t, unsigned>> syncModifiers(CGEventFlags flags);
    void release(const std::vector<std::pair<std::size_t, unsigned>>& temporary);
    void key(std::size_t device, unsigned code, int value);

    Devices& devices_;
    CGEventMask mask_;
    bool listenOnly_;
    CGEventTapActiveCallBack callback_;
    bool enabled_ = false;
    std::map<unsigned, std::size_t> held_;       // modifier keys held on the devices, with their device
    std::set<unsigned> emitted_;                 // modifier keys the clones hold down
    std::map<unsigned, std::size_t> pressedOn_;  // keys whose press went out, with their device
    bool capsLock_ = false;
    bool leftButtonDown_ = false;
};

}  // namespace quartz
