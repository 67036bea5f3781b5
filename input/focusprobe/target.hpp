#pragma once
// The application a one-shot probe is about: the one named by the bundle identifier argument, or
// (without an argument) the frontmost or system-wide focused one.
#include "accessibility/AXUIElement.hpp"
#include "accessibility/Workspace.hpp"

#include <optional>
#include <string>
#include <sys/types.h>

namespace focusprobe {

struct ProbeEnv;

struct Target {
    std::optional<std::string> bundleIdArg;
    std::optional<pid_t> resolvedPid;
};

// Case-insensitive match against the running applications, first live one in the listed order.
Target resolveTarget(const ProbeEnv& env, const std::optional<std::string>& bundleIdArg);

// The process a mode works on: the resolved one, or without an argument the frontmost application.
std::optional<pid_t> targetOrFrontmost(const ProbeEnv& env, const Target& target);

std::optional<platform::accessibility::RunningApplication> runningApp(const ProbeEnv& env, pid_t pid);

// A field whose text is a secret: it is never read.
bool isSecureTextField(const platform::accessibility::AXUIElement& element);

}  // namespace focusprobe
