#pragma once
// Event taps: callbacks that see keyboard events on their way to applications.
//
// The X11 backing of a listen-only tap for one process reads XInput2 raw key presses and passes on
// those that reach a window of that process while it has the input focus; an event that came from
// the XTEST device carries the source user data its poster published (see Event.hpp), others 0.
// Other kinds of tap (a session-wide tap that may drop events) are further factories of this class,
// each with its own backing file.
#include <cstdint>
#include <functional>
#include <memory>
#include <sys/types.h>

#include "quartz/Event.hpp"

namespace quartz {

using CGEventMask = std::uint64_t;
inline constexpr CGEventMask kCGEventMaskKeyDown = CGEventMask{1} << static_cast<unsigned>(CGEventType::keyDown);

enum class CGEventTapPlacement : std::uint32_t { headInsertEventTap = 0, tailAppendEventTap = 1 };
enum class CGEventTapOptions : std::uint32_t { defaultTap = 0, listenOnly = 1 };

// Called for each event of the tap's mask (and for the tap-disabled notices); a listen-only tap
// ignores the result.
using CGEventTapCallBack = std::function<void(CGEventType type, const Event& event)>;

class EventTap {
public:
    virtual ~EventTap() = default;
    // nullptr when no tap can be made here.
    static std::unique_ptr<EventTap> createForPid(pid_t pid, CGEventTapPlacement placement, CGEventTapOptions options,
                                                  CGEventMask mask, CGEventTapCallBack callback);
    virtual void enable(bool on) = 0;
    // Runs the tap on the calling thread until stop() (from any thread) or the loss of its connection.
    virtual void run() = 0;
    virtual void stop() = 0;
};

}  // namespace quartz
