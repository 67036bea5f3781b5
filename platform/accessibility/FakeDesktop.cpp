#include "accessibility/FakeDesktop.hpp"

#include "tavro/Utf8.hpp"

#include <algorithm>

namespace platform::accessibility {

namespace {

using tavro::utf8::fromUtf16;
using tavro::utf8::toUtf16;

class FakeElement final : public ElementImpl {
public:
    explicit FakeElement(std::shared_ptr<FakeNode> node) : node_(std::move(node)) {}
    FakeNode& node() const { return *node_; }

    AXError copyAttribute(const std::string& attribute, AXValue& out) override {
        ++node_->reads[attribute];
        if (node_->dynamic)
            if (auto dynamicError = node_->dynamic(attribute, out)) return *dynamicError;
        if (auto failure = node_->failures.find(attribute); failure != node_->failures.end()) return failure->second;
        if (auto stored = node_->attributes.find(attribute); stored != node_->attributes.end()) {
            out = stored->second;
            return AXError::success;
        }
        if (attribute == "AXChildren" || attribute == "AXWindows") {
            AXElementList list;
            for (auto& child : node_->children) {
                if (attribute == "AXWindows") {
                    auto role = child->attributes.find("AXRole");
                    if (role == child->attributes.end() || !std::holds_alternative<std::string>(role->second) ||
                        std::get<std::string>(role->second) != "AXWindow") {
                        continue;
                    }
                }
                list.push_back(child->element());
            }
            out = std::move(list);
            return AXError::success;
        }
        return AXError::noValue;
    }

    AXError copyParameterized(const std::string& attribute, const AXValue& parameter, AXValue& out) override {
        ++node_->reads[attribute];
        if (attribute == "AXStringForRange") node_->rangeRequests.push_back(parameter);
        if (auto f = node_->failures.find(attribute); f != node_->failures.end()) return f->second;
        auto p = node_->parameterized.find(attribute);
        if (p == node_->parameterized.end()) return AXError::parameterizedAttributeUnsupported;
        return p->second(parameter, out);
    }

    AXError isSettable(const std::string& attribute, bool& settable) override {
        if (auto f = node_->failures.find("settable:" + attribute); f != node_->failures.end()) return f->second;
        settable = node_->settable.count(attribute) > 0;
        return AXError::success;
    }

    AXError setAttribute(const std::string& attribute, const AXValue& value) override {
        node_->writes.emplace_back(attribute, value);
        if (node_->onSet) node_->onSet(attribute, value);
        return node_->settable.count(attribute) ? AXError::success : AXError::attributeUnsupported;
    }

    AXError pid(pid_t& out) override {
        out = node_->pid;
        return node_->pid > 0 ? AXError::success : AXError::invalidUIElement;
    }

    bool sameElement(const ElementImpl& other) const override {
        auto* o = dynamic_cast<const FakeElement*>(&other);
        return o && o->node_ == node_;
    }

private:
    std::shared_ptr<FakeNode> node_;
};

class FakeObserver final : public ObserverImpl {
public:
    explicit FakeObserver(std::shared_ptr<FakeDesktop::ObserverRecord> rec) : rec_(std::move(rec)) {}
    AXError addNotification(const AXUIElement& element, const std::string& notification) override {
        rec_->notifications.emplace_back(element, notification);
        return AXError::success;
    }
    void schedule(RunLoop* loop) override { rec_->scheduled = loop != nullptr; }

private:
    std::shared_ptr<FakeDesktop::ObserverRecord> rec_;
};

}  // namespace

std::shared_ptr<FakeNode> FakeNode::make(const std::string& role) {
    auto n = std::make_shared<FakeNode>();
    if (!role.empty()) n->attributes["AXRole"] = role;
    return n;
}

std::shared_ptr<FakeNode> FakeNode::textField(const std::string& text, AXRange selection, const std::string& role) {
    auto node = make(role);
    const std::u16string utf16 = toUtf16(text);
    node->attributes["AXValue"] = text;
    node->attributes["AXNumberOfCharacters"] = static_cast<std::int64_t>(utf16.size());
    node->attributes["AXSelectedTextRange"] = selection;
    const auto from = std::clamp<std::int64_t>(selection.location, 0, static_cast<std::int64_t>(utf16.size()));
    const auto to = std::clamp<std::int64_t>(selection.location + selection.length, from, static_cast<std::int64_t>(utf16.size()));
    node->attributes["AXSelectedText"] = fromUtf16(utf16.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from)));
    node->settable = {"AXValue", "AXSelectedTextRange", "AXSelectedText"};
    node->parameterized["AXStringForRange"] = [utf16](const AXValue& parameter, AXValue& out) {
        const auto* range = std::get_if<AXRange>(&parameter);
        if (!range || range->location < 0 || range->length < 0 || range->location + range->length > static_cast<std::int64_t>(utf16.size()))
            return AXError::illegalArgument;
        out = fromUtf16(utf16.substr(static_cast<std::size_t>(range->location), static_cast<std::size_t>(range->length)));
        return AXError::success;
    };
    return node;
}

std::shared_ptr<FakeNode> FakeNode::markerField(const std::string& text, std::int64_t caret, const std::string& role) {
    auto node = make(role);
    const std::u16string utf16 = toUtf16(text);
    std::weak_ptr<FakeNode> weak = node;
    node->dynamic = [weak, caret](const std::string& attribute, AXValue& out) -> std::optional<AXError> {
        if (attribute != "AXSelectedTextMarkerRange") return std::nullopt;
        auto self = weak.lock();
        AXTextMarker marker{self->element(), caret};
        out = AXTextMarkerRange{marker, marker};
        return AXError::success;
    };
    node->parameterized["AXStartTextMarkerForTextMarkerRange"] = [](const AXValue& parameter, AXValue& out) {
        const auto* range = std::get_if<AXTextMarkerRange>(&parameter);
        if (!range) return AXError::illegalArgument;
        out = range->start;
        return AXError::success;
    };
    node->parameterized["AXLineTextMarkerRangeForTextMarker"] = [utf16](const AXValue& parameter, AXValue& out) {
        const auto* marker = std::get_if<AXTextMarker>(&parameter);
        if (!marker) return AXError::illegalArgument;
        const auto pos = static_cast<std::size_t>(std::clamp<std::int64_t>(marker->offset, 0, static_cast<std::int64_t>(utf16.size())));
        std::size_t start = pos;
        while (start > 0 && utf16[start - 1] != u'\n') --start;
        std::size_t end = pos;
        while (end < utf16.size() && utf16[end] != u'\n') ++end;
        out = AXTextMarkerRange{AXTextMarker{marker->element, static_cast<std::int64_t>(start)},
                                AXTextMarker{marker->element, static_cast<std::int64_t>(end)}};
        return AXError::success;
    };
    node->parameterized["AXStringForTextMarkerRange"] = [utf16](const AXValue& parameter, AXValue& out) {
        const auto* range = std::get_if<AXTextMarkerRange>(&parameter);
        if (!range) return AXError::illegalArgument;
        const auto from = std::clamp<std::int64_t>(range->start.offset, 0, static_cast<std::int64_t>(utf16.size()));
        const auto to = std::clamp<std::int64_t>(range->end.offset, from, static_cast<std::int64_t>(utf16.size()));
        out = fromUtf16(utf16.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from)));
        return AXError::success;
    };
    node->parameterized["AXTextMarkerRangeForUnorderedTextMarkers"] = [](const AXValue& parameter, AXValue& out) {
        const auto* markers = std::get_if<AXTextMarkerList>(&parameter);
        if (!markers || markers->size() != 2) return AXError::illegalArgument;
        const auto& first = (*markers)[0];
        const auto& second = (*markers)[1];
        out = first.offset <= second.offset ? AXTextMarkerRange{first, second} : AXTextMarkerRange{second, first};
        return AXError::success;
    };
    return node;
}

std::shared_ptr<FakeNode> FakeNode::add(std::shared_ptr<FakeNode> child) {
    child->setPid(pid);
    children.push_back(child);
    return child;
}

std::shared_ptr<FakeNode> FakeNode::set(const std::string& attribute, AXValue value) {
    attributes[attribute] = std::move(value);
    return shared_from_this();
}

std::shared_ptr<FakeNode> FakeNode::fail(const std::string& attribute, AXError error) {
    failures[attribute] = error;
    return shared_from_this();
}

AXUIElement FakeNode::element() { return AXUIElement(std::make_shared<FakeElement>(shared_from_this())); }

void FakeNode::setPid(pid_t p) {
    pid = p;
    for (auto& c : children) c->setPid(p);
}

FakeDesktop::FakeDesktop() : systemWideNode(FakeNode::make("AXSystemWide")) {}

std::shared_ptr<FakeNode> FakeDesktop::addApp(pid_t pid, std::optional<std::string> bundleId,
                                              std::optional<std::string> name, ActivationPolicy policy) {
    App app;
    app.info.processIdentifier = pid;
    app.info.bundleIdentifier = std::move(bundleId);
    app.info.localizedName = std::move(name);
    app.info.activationPolicy = policy;
    app.node = FakeNode::make("AXApplication");
    app.node->setPid(pid);
    if (app.info.localizedName) app.node->attributes["AXTitle"] = *app.info.localizedName;
    apps_.push_back(app);
    return app.node;
}

void FakeDesktop::removeApp(pid_t pid) {
    apps_.erase(std::remove_if(apps_.begin(), apps_.end(), [&](const App& a) { return a.info.processIdentifier == pid; }),
                apps_.end());
}

void FakeDesktop::terminate(pid_t pid) {
    for (auto& a : apps_)
        if (a.info.processIdentifier == pid) a.info.isTerminated = true;
}

std::shared_ptr<FakeNode> FakeDesktop::appNode(pid_t pid) const {
    for (auto& a : apps_)
        if (a.info.processIdentifier == pid) return a.node;
    return nullptr;
}

void FakeDesktop::focus(pid_t pid, const std::shared_ptr<FakeNode>& element) {
    auto app = appNode(pid);
    if (!app) return;
    app->attributes["AXFocusedUIElement"] = element->element();
    systemWideNode->attributes["AXFocusedApplication"] = app->element();
    systemWideNode->attributes["AXFocusedUIElement"] = element->element();
}

void FakeDesktop::activate(std::optional<pid_t> pid) {
    frontmost_ = pid;
    std::optional<RunningApplication> app;
    if (pid) app = runningApplication(*pid);
    for (auto& h : activationHandlers_) h(app);
}

void FakeDesktop::post(pid_t pid, const std::string& notification) {
    auto snapshot = observers_;
    for (auto& weak : snapshot) {
        auto rec = weak.lock();
        if (!rec || !rec->scheduled || rec->pid != pid) continue;
        for (auto& [element, name] : rec->notifications)
            if (name == notification) rec->callback(element, name);
    }
}

std::size_t FakeDesktop::observerCount() const {
    std::size_t n = 0;
    for (auto& w : observers_)
        if (auto r = w.lock(); r && r->scheduled) ++n;
    return n;
}

AXUIElement FakeDesktop::application(pid_t pid) {
    if (auto node = appNode(pid)) return node->element();
    auto orphan = FakeNode::make("");
    orphan->setPid(pid);
    return orphan->element();
}

AXError FakeDesktop::setMessagingTimeout(const AXUIElement& element, float seconds) {
    pid_t pid = 0;
    getPid(element, pid);
    timeouts_.emplace_back(pid, seconds);
    return AXError::success;
}

std::unique_ptr<ObserverImpl> FakeDesktop::createObserver(pid_t pid, AXObserverCallback callback, AXError& error) {
    error = AXError::success;
    auto rec = std::make_shared<ObserverRecord>();
    rec->pid = pid;
    rec->callback = std::move(callback);
    observers_.push_back(rec);
    return std::make_unique<FakeObserver>(rec);
}

std::vector<RunningApplication> FakeDesktop::runningApplications() {
    std::vector<RunningApplication> out;
    for (auto& a : apps_) out.push_back(a.info);
    return out;
}

std::optional<RunningApplication> FakeDesktop::frontmostApplication() {
    if (!frontmost_) return std::nullopt;
    return runningApplication(*frontmost_);
}

void FakeDesktop::observeActivations(RunLoop&, ActivationHandler handler) {
    activationHandlers_.push_back(std::move(handler));
}

}  // namespace platform::accessibility
