#pragma once
// Elements of the accessibility tree of other applications, addressed by attribute names
// ("AXRole", "AXFocusedUIElement", "AXSelectedTextRange", ...), as the probes of the focused
// application use them. Which backing answers (AT-SPI2, or the in-process test tree) is chosen once
// per process with setBackend(); production code never chooses the test tree.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <variant>
#include <vector>

namespace platform::accessibility {

enum class AXError {
    success,
    failure,
    illegalArgument,
    invalidUIElement,
    attributeUnsupported,
    parameterizedAttributeUnsupported,
    noValue,
    cannotComplete,
    notImplemented,
    apiDisabled,
};

// Offsets and lengths in UTF-16 code units.
struct AXRange {
    std::int64_t location = 0;
    std::int64_t length = 0;
    bool operator==(const AXRange&) const = default;
};

struct AXURL {
    std::string absoluteString;
};

class ElementImpl;

// A reference to one element of some application's tree. Empty handles compare equal to nothing.
class AXUIElement {
public:
    AXUIElement() = default;
    explicit AXUIElement(std::shared_ptr<ElementImpl> impl) : impl_(std::move(impl)) {}

    // The element that answers for the whole desktop ("AXFocusedApplication", "AXFocusedUIElement").
    static AXUIElement systemWide();
    // The top element of one application's tree (its "AXWindows", "AXFocusedUIElement", ...).
    static AXUIElement application(pid_t pid);

    explicit operator bool() const { return impl_ != nullptr; }
    bool operator==(const AXUIElement& other) const;
    ElementImpl* impl() const { return impl_.get(); }

private:
    std::shared_ptr<ElementImpl> impl_;
};

// A position in an element's text. Linux has no opaque text markers, so a marker is the nearest
// thing: the element and an offset into its text (UTF-16 code units).
struct AXTextMarker {
    AXUIElement element;
    std::int64_t offset = 0;
};

struct AXTextMarkerRange {
    AXTextMarker start;
    AXTextMarker end;
};

using AXElementList = std::vector<AXUIElement>;
using AXTextMarkerList = std::vector<AXTextMarker>;

// Attribute values and parameters. Numbers keep their kind: integers and reals are told apart, and
// a Boolean is not a number.
using AXValue = std::variant<std::monostate, std::string, std::int64_t, double, bool, AXUIElement,
                             AXElementList, AXRange, AXURL, AXTextMarker, AXTextMarkerRange,
                             AXTextMarkerList>;

AXError copyAttributeValue(const AXUIElement& element, const std::string& attribute, AXValue& out);
AXError copyParameterizedAttributeValue(const AXUIElement& element, const std::string& attribute,
                                        const AXValue& parameter, AXValue& out);
AXError isAttributeSettable(const AXUIElement& element, const std::string& attribute, bool& settable);
AXError setAttributeValue(const AXUIElement& element, const std::string& attribute, const AXValue& value);
AXError getPid(const AXUIElement& element, pid_t& pid);
// Bounds every later call that goes to the element's application (seconds; 0 restores the default).
AXError setMessagingTimeout(const AXUIElement& element, float seconds);

// Whether this process may read other applications' trees (on Linux: the accessibility bus answers).
bool isProcessTrusted();

}  // namespace platform::accessibility
