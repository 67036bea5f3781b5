#pragma once
// clickward: clears Control and Option from left-button events, reports left presses and releases,
// and reports the accessibility keyboard's on-screen panels whenever they change.
#include <optional>
#include <string>
#include <vector>

#include "quartz/EventTap.hpp"
#include "quartz/WindowList.hpp"

namespace guard {

inline constexpr quartz::CGEventFlags kClearedModifiers = 0xC0000;  // Control and Option
inline constexpr const char* kAssistiveOwnerName = "AssistiveControl";

// Sets up the tap and the threads, then serves until standard input ends; the exit status.
int run();

// The tap callback; `tap` is the tap port cell (nullptr until the tap is installed).
quartz::Event* tap_callback(quartz::CGEventType type, quartz::Event& event, quartz::EventTap* tap);

// The panels array of the on-screen windows ("[]" when the window list is unavailable).
std::string read_assistive_panels();
// The panels array of a window list, front to back.
std::string format_panels(const std::vector<quartz::CGWindowInfo>& windows);
// One number of a window's bounds ("X", "Y", "Width", "Height"); nullopt when missing or no number.
std::optional<double> bounds_number(const quartz::CFDictionary& bounds, const std::string& key);

}  // namespace guard
