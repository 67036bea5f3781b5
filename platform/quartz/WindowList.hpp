#pragma once
// The window server's list of windows: one description per window, front to back, each a
// dictionary of the keys below (a key may be missing when the window does not have it).
//
// The X11 backing reads EWMH: _NET_CLIENT_LIST_STACKING (or, with no window manager, the root's
// children in stacking order) for the windows, WM_CLASS for the owner, _NET_WM_PID, _NET_WM_NAME,
// and _NET_WM_WINDOW_TYPE / _NET_WM_STATE for the layer (dock 20, kept above 3, otherwise 0). The
// owner name is the WM_CLASS class, except that the desktop's on-screen keyboard (class "Onboard")
// is the system's accessibility keyboard, whose owner name is "AssistiveControl". Bounds are the
// position of the window's top-left corner on the root window and its size, in pixels.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quartz {

using CFPlainValue = std::variant<std::int64_t, double, std::string>;
using CFDictionary = std::map<std::string, CFPlainValue>;
using CFValue = std::variant<std::int64_t, double, std::string, CFDictionary>;
using CGWindowInfo = std::map<std::string, CFValue>;

using CGWindowID = std::uint32_t;
using CGWindowListOption = std::uint32_t;
inline constexpr CGWindowListOption kCGWindowListOptionAll = 0;
inline constexpr CGWindowListOption kCGWindowListOptionOnScreenOnly = 1u << 0;
inline constexpr CGWindowListOption kCGWindowListExcludeDesktopElements = 1u << 4;
inline constexpr CGWindowID kCGNullWindowID = 0;

inline constexpr const char* kCGWindowNumber = "kCGWindowNumber";
inline constexpr const char* kCGWindowLayer = "kCGWindowLayer";
inline constexpr const char* kCGWindowBounds = "kCGWindowBounds";  // "X", "Y", "Width", "Height"
inline constexpr const char* kCGWindowOwnerPID = "kCGWindowOwnerPID";
inline constexpr const char* kCGWindowOwnerName = "kCGWindowOwnerName";
inline constexpr const char* kCGWindowName = "kCGWindowName";

// nullopt when the window server cannot be reached. Only the options above are known; windows
// relative to a given window are not supported (relativeToWindow must be kCGNullWindowID).
std::optional<std::vector<CGWindowInfo>> CGWindowListCopyWindowInfo(CGWindowListOption option,
                                                                    CGWindowID relativeToWindow);

}  // namespace quartz
