#pragma once
// Event taps: callbacks that see keyboard events on their way to applications.
//
// The X11 backing of a listen-only tap for one process reads XInput2 raw key presses and passes on
// those that reach a window of that process while it has the input focus; an event that came from
// the XTEST device carries the source user data its poster published (see Event.hpp), others 0.
//
// The session-wide tap (create()) sees the key, modifier and mouse-button events of the whole
// session and may drop them or change their flags. Its real backing grabs the keyboards and mice
// under /dev/input (evdev) and re-emits what passes through uinput clones of them, so it needs read
// access to /dev/input/event* and write access to /dev/uinput. Key codes are macOS virtual key codes
// of the ANSI layout by key position (the Super keys are Command, Alt is Option), flags carry the
// modifier classes with their device-side bits, the source process id of such events is 0 and the
// location is the X pointer position when a display is reachable (else 0, 0).
//
// Test double: when the environment variable TAVRO_EVENT_TAP_TEST_SOCKET names a Unix stream socket,
// create() connects to it instead and takes the events from it, one line each:
//   <type> [key=N] [flags=N] [button=N] [x=F] [y=F] [pid=N] [data=N]
// (integers decimal or 0x hexadecimal; type the CGEventType, so 4294967294 is the
// tap-disabled-by-timeout notice, which reaches the callback whatever the mask); after each
// line it writes back "pass <type> <key> <flags-hex>" for an event that went on (changed or not),
// or "drop" for one that was dropped. Calls of enable() write "enabled 1" or "enabled 0". Only tests
// set the variable.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>

#include "quartz/Event.hpp"

namespace quartz {

using CGEventMask = std::uint64_t;
constexpr CGEventMask CGEventMaskBit(CGEventType type) {
    return static_cast<std::uint32_t>(type) < 64 ? CGEventMask{1} << static_cast<unsigned>(type) : 0;
}
inline constexpr CGEventMask kCGEventMaskKeyDown = CGEventMaskBit(CGEventType::keyDown);

enum class CGEventTapPlacement : std::uint32_t { headInsertEventTap = 0, tailAppendEventTap = 1 };
enum class CGEventTapOptions : std::uint32_t { defaultTap = 0, listenOnly = 1 };

// Called for each event of the tap's mask (and for the tap-disabled notices); a listen-only tap
// ignores the result.
using CGEventTapCallBack = std::function<void(CGEventType type, const Event& event)>;
// An active tap's callback returns the event to let it pass (changes made to it, such as its flags,
// travel on) or nullptr to drop it. Tap-disabled notices reach it whatever the mask.
using CGEventTapActiveCallBack = std::function<Event*(CGEventType type, Event& event)>;

class EventTap {
public:
    virtual ~EventTap() = default;
    // nullptr when no tap can be made here.
    static std::unique_ptr<EventTap> createForPid(pid_t pid, CGEventTapPlacement placement, CGEventTapOptions options,
                                                  CGEventMask mask, CGEventTapCallBack callback);
    // The session-wide tap; nullptr when it cannot be made (createError() says why).
    static std::unique_ptr<EventTap> create(CGEventTapLocation location, CGEventTapPlacement placement,
                                            CGEventTapOptions options, CGEventMask mask,
                                            CGEventTapActiveCallBack callback);
    static std::string createError();

    virtual void enable(bool on) = 0;
    // Runs the tap on the calling thread until stop() (from any thread) or the loss of its connection.
    virtual void run() = 0;
    virtual void stop() = 0;
    // Why run() returned without stop(): empty after stop(), else what was lost.
    virtual std::string lostReason() const { return {}; }
};

}  // namespace quartz
