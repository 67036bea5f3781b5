#pragma once
// The selection, the text around the caret and a description of the focused element.
#include "accessibility/AXUIElement.hpp"

#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>

namespace focusprobe {

struct ProbeEnv;
struct Target;
using platform::accessibility::AXRange;
using platform::accessibility::AXUIElement;

struct CursorContext {
    std::string left;
    std::optional<std::string> right;
    bool atStart = false;
    std::string selected;
    std::string source;
};

struct FocusTarget {
    bool trusted = false;
    bool targetMissing = false;
    bool found = false;
    std::optional<std::string> role;
    std::optional<std::string> subrole;
    bool valueSettable = false;
    bool selRangeSettable = false;
    bool selTextSettable = false;
    std::optional<std::string> placeholder;
    bool unlocked = false;
    bool unlockUnsupported = false;  // the tree had to be switched on, and that is not possible here
    std::optional<std::string> bundleId;
};

using ContextProbe = std::pair<std::optional<CursorContext>, FocusTarget>;

std::optional<std::string> focusprobeFrom(const AXUIElement& element);
std::optional<std::string> getFocusprobeFromApp(const ProbeEnv& env, pid_t pid);
std::optional<std::string> getFocusprobeFromFocusedApp(const ProbeEnv& env);

std::optional<AXUIElement> focusedTextElement(pid_t pid);
void describeFocus(const AXUIElement& element, FocusTarget& into);

std::optional<AXRange> selectedRange(const AXUIElement& element);
std::optional<std::string> stringForRange(const AXUIElement& element, std::int64_t location, std::int64_t length);
std::optional<std::string> stringForRangeShrinking(const AXUIElement& element, std::int64_t location,
                                                   std::int64_t maxLength);

std::optional<CursorContext> contextAroundCursor(const ProbeEnv& env, const AXUIElement& element);
std::optional<CursorContext> contextViaTextMarkers(const ProbeEnv& env, const AXUIElement& element);

ContextProbe probeApp(const ProbeEnv& env, pid_t pid);
ContextProbe probeFocusedApp(const ProbeEnv& env);
ContextProbe resolveContext(const ProbeEnv& env, const Target& target);

// Writes the cursor-context object (no line feed); false when it cannot be serialized.
bool emitContextJSON(const ProbeEnv& env, const std::optional<CursorContext>& context, const FocusTarget& target);

}  // namespace focusprobe
