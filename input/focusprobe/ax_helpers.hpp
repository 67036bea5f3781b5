#pragma once
// Attribute reads that turn every failure into an absent value.
#include "accessibility/AXUIElement.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace focusprobe {

struct ProbeEnv;
using platform::accessibility::AXUIElement;

std::optional<std::string> getStringAttr(const AXUIElement& element, const std::string& attribute);
std::optional<std::int64_t> getIntAttr(const AXUIElement& element, const std::string& attribute);
std::optional<AXUIElement> getElementAttr(const AXUIElement& element, const std::string& attribute);
std::vector<AXUIElement> getElementArrayAttr(const AXUIElement& element, const std::string& attribute);
bool isSettable(const AXUIElement& element, const std::string& attribute);
std::optional<pid_t> elementPid(const AXUIElement& element);

// Asks a Chromium-based application to build its accessibility tree; returns at once. False when
// the switch cannot be set there (as on Linux, where AT-SPI has no per-application switch): then
// nothing was switched on, and the log says it is unsupported.
bool enableChromiumAccessibility(const ProbeEnv& env, pid_t pid);

}  // namespace focusprobe
