// Picks the backing of the session-wide tap: the scripted double when a test names its socket,
// else the evdev grab.
#include "quartz/EventTap.hpp"

#include <cstdlib>
#include <mutex>

namespace quartz {

// Backing factories; on failure they return nullptr and put the reason in `error`.
std::unique_ptr<EventTap> makeScriptedEventTap(const std::string& socketPath, CGEventMask mask,
                                               CGEventTapOptions options, CGEventTapActiveCallBack callback,
                                               std::string& error);  // ScriptedEventTap.cpp
std::unique_ptr<EventTap> makeEvdevEventTap(CGEventMask mask, CGEventTapOptions options,
                                            CGEventTapActiveCallBack callback, std::string& error);  // EvdevEventTap.cpp

namespace {
std::mutex gErrorMutex;
std::string gCreateError;
}  // namespace

std::unique_ptr<EventTap> EventTap::create(CGEventTapLocation, CGEventTapPlacement, CGEventTapOptions options,
                                           CGEventMask mask, CGEventTapActiveCallBack callback) {
    std::string error;
    std::unique_ptr<EventTap> tap;
    if (const char* socket = std::getenv("TAVRO_EVENT_TAP_TEST_SOCKET"); socket && *socket)
        tap = makeScriptedEventTap(socket, mask, options, std::move(callback), error);
    else
        tap = makeEvdevEventTap(mask, options, std::move(callback), error);
    std::lock_guard lock(gErrorMutex);
    gCreateError = tap ? std::string() : error;
    return tap;
}

std::string EventTap::createError() {
    std::lock_guard lock(gErrorMutex);
    return gCreateError;
}

}  // namespace quartz
