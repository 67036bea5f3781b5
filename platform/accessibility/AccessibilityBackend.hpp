#pragma once
// What a backing of the accessibility layer provides. The AT-SPI2 backing is the default; tests
// install the in-process FakeDesktop with setBackend().
#include "accessibility/AXObserver.hpp"
#include "accessibility/AXUIElement.hpp"

#include <memory>

namespace platform::accessibility {

class ElementImpl {
public:
    virtual ~ElementImpl() = default;
    virtual AXError copyAttribute(const std::string& attribute, AXValue& out) = 0;
    virtual AXError copyParameterized(const std::string& attribute, const AXValue& parameter, AXValue& out) = 0;
    virtual AXError isSettable(const std::string& attribute, bool& settable) = 0;
    virtual AXError setAttribute(const std::string& attribute, const AXValue& value) = 0;
    virtual AXError pid(pid_t& pid) = 0;
    virtual bool sameElement(const ElementImpl& other) const = 0;
};

class ObserverImpl {
public:
    virtual ~ObserverImpl() = default;
    virtual AXError addNotification(const AXUIElement& element, const std::string& notification) = 0;
    // Delivery happens only while scheduled on a loop (nullptr: not scheduled).
    virtual void schedule(RunLoop* loop) = 0;
};

class AccessibilityBackend {
public:
    virtual ~AccessibilityBackend() = default;
    virtual bool isProcessTrusted() = 0;
    virtual AXUIElement systemWide() = 0;
    virtual AXUIElement application(pid_t pid) = 0;
    virtual AXError setMessagingTimeout(const AXUIElement& element, float seconds) = 0;
    virtual std::unique_ptr<ObserverImpl> createObserver(pid_t pid, AXObserverCallback callback,
                                                         AXError& error) = 0;
};

// Replaces the process's backing (tests); passing nullptr returns to the AT-SPI2 backing.
void setBackend(std::shared_ptr<AccessibilityBackend> backend);
AccessibilityBackend& backend();
std::shared_ptr<AccessibilityBackend> makeAtspiBackend();

}  // namespace platform::accessibility
