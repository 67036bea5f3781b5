#pragma once
// The in-process test double of the accessibility layer and the workspace: applications with
// trees of FakeNodes whose attributes, failures and parameterised answers a test sets up, plus
// frontmost-application changes and observer notifications that the test posts. Tests install it
// with setBackend() and hand it on as the Workspace.
#include "accessibility/AccessibilityBackend.hpp"
#include "accessibility/Workspace.hpp"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace platform::accessibility {

class FakeNode : public std::enable_shared_from_this<FakeNode> {
public:
    using Parameterized = std::function<AXError(const AXValue& parameter, AXValue& out)>;
    // Consulted before the stored attributes; return none to fall through.
    using Dynamic = std::function<std::optional<AXError>(const std::string& attribute, AXValue& out)>;

    static std::shared_ptr<FakeNode> make(const std::string& role);
    // A text element with its value, caret/selection (UTF-16 units) and "AXStringForRange".
    static std::shared_ptr<FakeNode> textField(const std::string& text, AXRange selection,
                                               const std::string& role = "AXTextField");
    // A text element that answers only through text markers (lines split at line feeds).
    static std::shared_ptr<FakeNode> markerField(const std::string& text, std::int64_t caret,
                                                 const std::string& role = "AXTextArea");

    std::shared_ptr<FakeNode> add(std::shared_ptr<FakeNode> child);
    std::shared_ptr<FakeNode> set(const std::string& attribute, AXValue value);
    std::shared_ptr<FakeNode> fail(const std::string& attribute, AXError error = AXError::cannotComplete);
    AXUIElement element();
    void setPid(pid_t pid);  // this node and its subtree

    pid_t pid = 0;
    std::map<std::string, AXValue> attributes;
    std::map<std::string, AXError> failures;
    std::set<std::string> settable;
    std::vector<std::shared_ptr<FakeNode>> children;
    std::map<std::string, Parameterized> parameterized;
    Dynamic dynamic;
    std::function<void(const std::string&, const AXValue&)> onSet;

    // What the code under test did.
    std::map<std::string, int> reads;
    std::vector<std::pair<std::string, AXValue>> writes;
    std::vector<AXValue> rangeRequests;  // parameters of "AXStringForRange"
};

class FakeDesktop final : public AccessibilityBackend, public Workspace {
public:
    FakeDesktop();

    bool trusted = true;
    std::shared_ptr<FakeNode> systemWideNode;

    std::shared_ptr<FakeNode> addApp(pid_t pid, std::optional<std::string> bundleId,
                                     std::optional<std::string> name,
                                     ActivationPolicy policy = ActivationPolicy::regular);
    void removeApp(pid_t pid);
    void terminate(pid_t pid);
    std::shared_ptr<FakeNode> appNode(pid_t pid) const;
    // The application's and the desktop's focused element.
    void focus(pid_t pid, const std::shared_ptr<FakeNode>& element);
    // Makes an application (or none) frontmost and tells the activation observers.
    void activate(std::optional<pid_t> pid);
    void setFrontmost(std::optional<pid_t> pid) { frontmost_ = pid; }
    // Delivers a notification to the scheduled observers of a process.
    void post(pid_t pid, const std::string& notification);
    std::size_t observerCount() const;
    const std::vector<std::pair<pid_t, float>>& timeouts() const { return timeouts_; }

    // AccessibilityBackend
    bool isProcessTrusted() override { return trusted; }
    AXUIElement systemWide() override { return systemWideNode->element(); }
    AXUIElement application(pid_t pid) override;
    AXError setMessagingTimeout(const AXUIElement& element, float seconds) override;
    std::unique_ptr<ObserverImpl> createObserver(pid_t pid, AXObserverCallback callback, AXError& error) override;

    // Workspace
    std::vector<RunningApplication> runningApplications() override;
    std::optional<RunningApplication> frontmostApplication() override;
    void observeActivations(RunLoop& loop, ActivationHandler handler) override;

    struct ObserverRecord {
        pid_t pid;
        AXObserverCallback callback;
        std::vector<std::pair<AXUIElement, std::string>> notifications;
        bool scheduled = false;
    };

private:
    struct App {
        RunningApplication info;
        std::shared_ptr<FakeNode> node;
    };
    std::vector<App> apps_;
    std::optional<pid_t> frontmost_;
    std::vector<ActivationHandler> activationHandlers_;
    std::vector<std::weak_ptr<ObserverRecord>> observers_;
    std::vector<std::pair<pid_t, float>> timeouts_;
};

}  // namespace platform::accessibility
