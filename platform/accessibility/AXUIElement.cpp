#include "accessibility/AXUIElement.hpp"

#include "accessibility/AccessibilityBackend.hpp"

#include <mutex>

namespace platform::accessibility {

namespace {
std::mutex gBackendMutex;
std::shared_ptr<AccessibilityBackend> gBackend;
}  // namespace

void setBackend(std::shared_ptr<AccessibilityBackend> b) {
    std::lock_guard lock(gBackendMutex);
    gBackend = std::move(b);
}

AccessibilityBackend& backend() {
    std::lock_guard lock(gBackendMutex);
    if (!gBackend) gBackend = makeAtspiBackend();
    return *gBackend;
}

AXUIElement AXUIElement::systemWide() { return backend().systemWide(); }
AXUIElement AXUIElement::application(pid_t pid) { return backend().application(pid); }

bool AXUIElement::operator==(const AXUIElement& other) const {
    if (!impl_ || !other.impl_) return false;
    return impl_ == other.impl_ || impl_->sameElement(*other.impl_);
}

AXError copyAttributeValue(const AXUIElement& element, const std::string& attribute, AXValue& out) {
    out = std::monostate{};
    if (!element) return AXError::invalidUIElement;
    return element.impl()->copyAttribute(attribute, out);
}

AXError copyParameterizedAttributeValue(const AXUIElement& element, const std::string& attribute,
                                        const AXValue& parameter, AXValue& out) {
    out = std::monostate{};
    if (!element) return AXError::invalidUIElement;
    return element.impl()->copyParameterized(attribute, parameter, out);
}

AXError isAttributeSettable(const AXUIElement& element, const std::string& attribute, bool& settable) {
    settable = false;
    if (!element) return AXError::invalidUIElement;
    return element.impl()->isSettable(attribute, settable);
}

AXError setAttributeValue(const AXUIElement& element, const std::string& attribute, const AXValue& value) {
    if (!element) return AXError::invalidUIElement;
    return element.impl()->setAttribute(attribute, value);
}

AXError getPid(const AXUIElement& element, pid_t& pid) {
    pid = 0;
    if (!element) return AXError::invalidUIElement;
    return element.impl()->pid(pid);
}

AXError setMessagingTimeout(const AXUIElement& element, float seconds) {
    if (!element) return AXError::invalidUIElement;
    if (seconds < 0) return AXError::illegalArgument;
    return backend().setMessagingTimeout(element, seconds);
}

bool isProcessTrusted() { return backend().isProcessTrusted(); }

AXObserver::AXObserver(std::unique_ptr<ObserverImpl> impl) : impl_(std::move(impl)) {}
AXObserver::~AXObserver() {
    if (impl_) impl_->schedule(nullptr);
}

std::unique_ptr<AXObserver> AXObserver::create(pid_t pid, AXObserverCallback callback, AXError& error) {
    error = AXError::success;
    if (pid <= 0 || !callback) {
        error = AXError::illegalArgument;
        return nullptr;
    }
    auto impl = backend().createObserver(pid, std::move(callback), error);
    if (!impl) {
        if (error == AXError::success) error = AXError::failure;
        return nullptr;
    }
    return std::make_unique<AXObserver>(std::move(impl));
}

AXError AXObserver::addNotification(const AXUIElement& element, const std::string& notification) {
    if (!element) return AXError::invalidUIElement;
    return impl_->addNotification(element, notification);
}

void AXObserver::addToRunLoop(RunLoop& loop) { impl_->schedule(&loop); }
void AXObserver::removeFromRunLoop(RunLoop&) { impl_->schedule(nullptr); }

}  // namespace platform::accessibility
