// The accessibility layer over AT-SPI2. Offsets are converted between AT-SPI's character offsets and
// the UTF-16 code units the layer speaks; text markers are element + offset.
#include "accessibility/AccessibilityBackend.hpp"
#include "accessibility/AtspiRoles.hpp"
#include "accessibility/RunLoop.hpp"
#include "accessibility/Workspace.hpp"
#include "tavro/Utf8.hpp"

#include <atspi/atspi.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>

namespace platform::accessibility {

namespace {

template <typename T>
struct GObjectRef {
    T* p = nullptr;
    GObjectRef() = default;
    explicit GObjectRef(T* owned) : p(owned) {}
    GObjectRef(const GObjectRef& o) : p(o.p) { if (p) g_object_ref(p); }
    GObjectRef& operator=(GObjectRef o) { std::swap(p, o.p); return *this; }
    ~GObjectRef() { if (p) g_object_unref(p); }
    T* get() const { return p; }
    explicit operator bool() const { return p != nullptr; }
};

struct GErrorSink {
    GError* err = nullptr;
    ~GErrorSink() { if (err) g_error_free(err); }
    GError** operator&() { return &err; }
    bool failed() const { return err != nullptr; }
};

std::string takeString(gchar* s) {
    if (!s) return {};
    std::string out(s);
    g_free(s);
    return out;
}

using tavro::utf8::fromUtf16;
using tavro::utf8::toUtf16;

// UTF-16 offset of a character offset, and back (an offset inside a pair rounds up).
std::int64_t charToUnits(const std::u16string& s, std::int64_t chars) {
    std::int64_t units = 0, seen = 0;
    while (seen < chars && units < static_cast<std::int64_t>(s.size())) {
        const char16_t c = s[static_cast<std::size_t>(units)];
        units += (c >= 0xD800 && c <= 0xDBFF && units + 1 < static_cast<std::int64_t>(s.size())) ? 2 : 1;
        ++seen;
    }
    return units;
}
std::int64_t unitsToChars(const std::u16string& s, std::int64_t units) {
    std::int64_t u = 0, chars = 0;
    while (u < units && u < static_cast<std::int64_t>(s.size())) {
        const char16_t c = s[static_cast<std::size_t>(u)];
        u += (c >= 0xD800 && c <= 0xDBFF && u + 1 < static_cast<std::int64_t>(s.size())) ? 2 : 1;
        ++chars;
    }
    return chars;
}

bool hasState(AtspiAccessible* acc, AtspiStateType state) {
    AtspiStateSet* set = atspi_accessible_get_state_set(acc);
    if (!set) return false;
    const bool has = atspi_state_set_contains(set, state);
    g_object_unref(set);
    return has;
}

int roleOf(AtspiAccessible* acc) {
    GErrorSink err;
    const AtspiRole r = atspi_accessible_get_role(acc, &err);
    return err.failed() ? static_cast<int>(ATSPI_ROLE_INVALID) : static_cast<int>(r);
}

std::vector<GObjectRef<AtspiAccessible>> childrenOf(AtspiAccessible* acc) {
    std::vector<GObjectRef<AtspiAccessible>> out;
    GErrorSink err;
    const gint n = atspi_accessible_get_child_count(acc, &err);
    if (err.failed() || n <= 0) return out;
    for (gint i = 0; i < n && i < 100000; ++i) {
        GErrorSink e;
        AtspiAccessible* c = atspi_accessible_get_child_at_index(acc, i, &e);
        if (c) out.emplace_back(c);
    }
    return out;
}

std::optional<pid_t> pidOf(AtspiAccessible* acc) {
    GErrorSink err;
    const guint pid = atspi_accessible_get_process_id(acc, &err);
    if (err.failed() || pid == 0) return std::nullopt;
    return static_cast<pid_t>(pid);
}

// The first focused element at or below acc: the Collection interface when the toolkit has one,
// else a bounded walk of the showing part of the tree.
GObjectRef<AtspiAccessible> findFocused(AtspiAccessible* acc) {
    if (hasState(acc, ATSPI_STATE_FOCUSED)) return GObjectRef<AtspiAccessible>(static_cast<AtspiAccessible*>(g_object_ref(acc)));
    if (AtspiCollection* coll = atspi_accessible_get_collection_iface(acc)) {
        AtspiStateSet* states = atspi_state_set_new(nullptr);
        atspi_state_set_add(states, ATSPI_STATE_FOCUSED);
        AtspiMatchRule* rule = atspi_match_rule_new(states, ATSPI_Collection_MATCH_ALL, nullptr,
                                                    ATSPI_Collection_MATCH_NONE, nullptr,
                                                    ATSPI_Collection_MATCH_NONE, nullptr,
                                                    ATSPI_Collection_MATCH_NONE, FALSE);
        GErrorSink err;
        GArray* found = atspi_collection_get_matches(coll, rule, ATSPI_Collection_SORT_ORDER_CANONICAL, 1, TRUE, &err);
        g_object_unref(rule);
        g_object_unref(states);
        g_object_unref(coll);
        if (found) {
            GObjectRef<AtspiAccessible> hit;
            if (found->len > 0) {
                auto* a = g_array_index(found, AtspiAccessible*, 0);
                hit = GObjectRef<AtspiAccessible>(static_cast<AtspiAccessible*>(g_object_ref(a)));
            }
            for (guint i = 0; i < found->len; ++i) g_object_unref(g_array_index(found, AtspiAccessible*, i));
            g_array_free(found, TRUE);
            if (hit || !err.failed()) return hit;
        }
    }
    // Walk: depth and node bounds keep a huge tree from stalling the caller.
    std::vector<std::pair<GObjectRef<AtspiAccessible>, int>> stack;
    for (auto& c : childrenOf(acc)) stack.emplace_back(c, 1);
    std::reverse(stack.begin(), stack.end());
    int visits = 0;
    while (!stack.empty() && visits < 5000) {
        auto [node, depth] = stack.back();
        stack.pop_back();
        ++visits;
        AtspiStateSet* set = atspi_accessible_get_state_set(node.get());
        const bool focused = set && atspi_state_set_contains(set, ATSPI_STATE_FOCUSED);
        const bool showing = set && atspi_state_set_contains(set, ATSPI_STATE_SHOWING);
        if (set) g_object_unref(set);
        if (focused) return node;
        if (!showing || depth >= 40) continue;
        auto kids = childrenOf(node.get());
        for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.emplace_back(*it, depth + 1);
    }
    return {};
}

std::vector<GObjectRef<AtspiAccessible>> applications() {
    std::vector<GObjectRef<AtspiAccessible>> out;
    AtspiAccessible* desktop = atspi_get_desktop(0);
    if (!desktop) return out;
    out = childrenOf(desktop);
    g_object_unref(desktop);
    return out;
}

GObjectRef<AtspiAccessible> applicationOf(pid_t pid) {
    for (auto& app : applications())
        if (pidOf(app.get()) == pid) return app;
    return {};
}

// libatspi aborts the process on most calls when there is no accessibility bus, so nothing
// reaches it until the bus is known to answer.
bool atspiReady() {
    static const bool ready = [] {
        const int rc = atspi_init();
        return (rc == 0 || rc == 1) && atspi_get_a11y_bus() != nullptr;
    }();
    return ready;
}

class AtspiElement final : public ElementImpl {
public:
    enum class Kind { systemWide, application, node };
    AtspiElement(Kind kind, GObjectRef<AtspiAccessible> acc, pid_t pid) : kind_(kind), acc_(std::move(acc)), pid_(pid) {}

    static AXUIElement wrap(GObjectRef<AtspiAccessible> acc, Kind kind = Kind::node) {
        if (!acc) return {};
        const pid_t pid = pidOf(acc.get()).value_or(0);
        return AXUIElement(std::make_shared<AtspiElement>(kind, std::move(acc), pid));
    }

    AtspiAccessible* accessible() const { return acc_.get(); }

    AXError copyAttribute(const std::string& name, AXValue& out) override {
        if (!atspiReady()) return AXError::apiDisabled;
        if (kind_ == Kind::systemWide) return systemWideAttribute(name, out);
        if (!acc_) return AXError::cannotComplete;  // an application that is not on the bus
        const int role = roleOf(acc_.get());
        if (role == ATSPI_ROLE_INVALID) return AXError::invalidUIElement;
        const bool password = atspi_roles::isPasswordRole(role);
        if (name == "AXRole") {
            out = atspi_roles::axRole(role, hasState(acc_.get(), ATSPI_STATE_MULTI_LINE));
            return AXError::success;
        }
        if (name == "AXSubrole") {
            auto sub = atspi_roles::axSubrole(role);
            if (!sub) return AXError::noValue;
            out = *sub;
            return AXError::success;
        }
        if (name == "AXTitle" || name == "AXDescription") {
            GErrorSink err;
            gchar* label = name == "AXTitle" ? atspi_accessible_get_name(acc_.get(), &err)
                                         : atspi_accessible_get_description(acc_.get(), &err);
            if (err.failed() || !label) return AXError::noValue;
            out = takeString(label);
            return AXError::success;
        }
        if (name == "AXChildren") {
            AXElementList list;
            for (auto& child : childrenOf(acc_.get())) list.push_back(wrap(child));
            out = std::move(list);
            return AXError::success;
        }
        if (name == "AXParent") {
            GErrorSink err;
            AtspiAccessible* parent = atspi_accessible_get_parent(acc_.get(), &err);
            if (!parent) return AXError::noValue;
            out = wrap(GObjectRef<AtspiAccessible>(parent));
            return AXError::success;
        }
        if (name == "AXWindows" || name == "AXFocusedWindow" || name == "AXMainWindow") return windowAttribute(name, out);
        if (name == "AXFocusedUIElement") {
            auto focused = focusedBelow();
            if (!focused) return AXError::noValue;
            out = wrap(focused);
            return AXError::success;
        }
        if (name == "AXPlaceholderValue") {
            auto placeholder = objectAttribute("placeholder-text");
            if (!placeholder) return AXError::noValue;
            out = *placeholder;
            return AXError::success;
        }
        if (name == "AXURL") return documentURL(role, out);
        if (name == "AXValue") return valueAttribute(role, password, out);
        if (name == "AXNumberOfCharacters") {
            auto text = fullText();
            if (!text) return AXError::attributeUnsupported;
            out = static_cast<std::int64_t>(toUtf16(*text).size());
            return AXError::success;
        }
        if (name == "AXSelectedText" || name == "AXSelectedTextRange" || name == "AXSelectedTextMarkerRange")
            return selectionAttribute(name, password, out);
        return AXError::attributeUnsupported;
    }

    AXError copyParameterized(const std::string& name, const AXValue& param, AXValue& out) override {
        if (!atspiReady()) return AXError::apiDisabled;
        if (kind_ == Kind::systemWide || !acc_) return AXError::parameterizedAttributeUnsupported;
        const int role = roleOf(acc_.get());
        if (name == "AXStringForRange") {
            const auto* range = std::get_if<AXRange>(&param);
            if (!range) return AXError::illegalArgument;
            if (atspi_roles::isPasswordRole(role)) return AXError::noValue;
            auto text = fullText();
            if (!text) return AXError::parameterizedAttributeUnsupported;
            const std::u16string utf16 = toUtf16(*text);
            if (range->location < 0 || range->length < 0 ||
                range->location + range->length > static_cast<std::int64_t>(utf16.size())) {
                return AXError::illegalArgument;
            }
            out = fromUtf16(utf16.substr(static_cast<std::size_t>(range->location), static_cast<std::size_t>(range->length)));
            return AXError::success;
        }
        if (name == "AXStartTextMarkerForTextMarkerRange" || name == "AXEndTextMarkerForTextMarkerRange") {
            const auto* markerRange = std::get_if<AXTextMarkerRange>(&param);
            if (!markerRange) return AXError::illegalArgument;
            out = name == "AXStartTextMarkerForTextMarkerRange" ? markerRange->start : markerRange->end;
            return AXError::success;
        }
        if (name == "AXTextMarkerRangeForUnorderedTextMarkers") {
            const auto* list = std::get_if<AXTextMarkerList>(&param);
            if (!list || list->size() != 2) return AXError::illegalArgument;
            const auto& first = (*list)[0];
            const auto& second = (*list)[1];
            out = first.offset <= second.offset ? AXTextMarkerRange{first, second} : AXTextMarkerRange{second, first};
            return AXError::success;
        }
        if (name == "AXLineTextMarkerRangeForTextMarker" || name == "AXStringForTextMarkerRange") {
            if (atspi_roles::isPasswordRole(role)) return AXError::noValue;
            auto text = fullText();
            if (!text) return AXError::parameterizedAttributeUnsupported;
            const std::u16string utf16 = toUtf16(*text);
            if (name == "AXStringForTextMarkerRange") {
                const auto* markerRange = std::get_if<AXTextMarkerRange>(&param);
                if (!markerRange) return AXError::illegalArgument;
                const auto from = std::clamp<std::int64_t>(markerRange->start.offset, 0, static_cast<std::int64_t>(utf16.size()));
                const auto to = std::clamp<std::int64_t>(markerRange->end.offset, from, static_cast<std::int64_t>(utf16.size()));
                out = fromUtf16(utf16.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from)));
                return AXError::success;
            }
            const auto* marker = std::get_if<AXTextMarker>(&param);
            if (!marker) return AXError::illegalArgument;
            AtspiText* textIface = atspi_accessible_get_text_iface(acc_.get());
            if (!textIface) return AXError::parameterizedAttributeUnsupported;
            GErrorSink err;
            AtspiTextRange* line = atspi_text_get_string_at_offset(
                textIface, static_cast<gint>(unitsToChars(utf16, marker->offset)), ATSPI_TEXT_GRANULARITY_LINE, &err);
            g_object_unref(textIface);
            if (!line || err.failed()) {
                if (line) g_boxed_free(ATSPI_TYPE_TEXT_RANGE, line);
                return AXError::noValue;
            }
            AXUIElement self = selfHandle();
            out = AXTextMarkerRange{AXTextMarker{self, charToUnits(utf16, line->start_offset)},
                                    AXTextMarker{self, charToUnits(utf16, line->end_offset)}};
            g_boxed_free(ATSPI_TYPE_TEXT_RANGE, line);
            return AXError::success;
        }
        return AXError::parameterizedAttributeUnsupported;
    }

    AXError isSettable(const std::string& name, bool& settable) override {
        settable = false;
        if (!atspiReady()) return AXError::apiDisabled;
        if (kind_ == Kind::systemWide || !acc_) return AXError::attributeUnsupported;
        const bool editable = hasState(acc_.get(), ATSPI_STATE_EDITABLE);
        AtspiText* text = atspi_accessible_get_text_iface(acc_.get());
        const bool hasText = text != nullptr;
        if (text) g_object_unref(text);
        if (name == "AXValue" || name == "AXSelectedText") {
            settable = editable && hasText;
            return AXError::success;
        }
        if (name == "AXSelectedTextRange") {
            settable = hasText && (editable || hasState(acc_.get(), ATSPI_STATE_SELECTABLE_TEXT));
            return AXError::success;
        }
        if (name == "AXFocused") {
            settable = hasState(acc_.get(), ATSPI_STATE_FOCUSABLE);
            return AXError::success;
        }
        return AXError::success;
    }

    AXError setAttribute(const std::string&, const AXValue&) override {
        // The toolkit switches of other platforms ("AXManualAccessibility", "AXEnhancedUserInterface")
        // have no per-application counterpart on AT-SPI; nothing else is written to other apps.
        return AXError::attributeUnsupported;
    }

    AXError pid(pid_t& out) override {
        if (kind_ == Kind::systemWide) return AXError::illegalArgument;
        out = pid_;
        return pid_ > 0 ? AXError::success : AXError::invalidUIElement;
    }

    bool sameElement(const ElementImpl& other) const override {
        auto* o = dynamic_cast<const AtspiElement*>(&other);
        if (!o || o->kind_ != kind_) return false;
        if (kind_ == Kind::systemWide) return true;
        if (acc_.get() == o->acc_.get()) return acc_.get() != nullptr || pid_ == o->pid_;
        if (!acc_ || !o->acc_) return false;
        auto* a = reinterpret_cast<AtspiObject*>(acc_.get());
        auto* b = reinterpret_cast<AtspiObject*>(o->acc_.get());
        return a->app == b->app && a->path && b->path && std::strcmp(a->path, b->path) == 0;
    }

private:
    AXUIElement selfHandle() {
        return AXUIElement(std::make_shared<AtspiElement>(kind_, acc_, pid_));
    }

    std::optional<std::string> fullText() {
        AtspiText* text = atspi_accessible_get_text_iface(acc_.get());
        if (!text) return std::nullopt;
        GErrorSink err;
        gchar* s = atspi_text_get_text(text, 0, -1, &err);
        g_object_unref(text);
        if (err.failed() || !s) {
            g_free(s);
            return std::nullopt;
        }
        return takeString(s);
    }

    // Selection 0 as character offsets, or the caret as an empty range.
    std::optional<std::pair<std::int64_t, std::int64_t>> selectionChars() {
        AtspiText* text = atspi_accessible_get_text_iface(acc_.get());
        if (!text) return std::nullopt;
        std::optional<std::pair<std::int64_t, std::int64_t>> out;
        GErrorSink err;
        const gint n = atspi_text_get_n_selections(text, &err);
        if (!err.failed() && n > 0) {
            GErrorSink e2;
            AtspiRange* r = atspi_text_get_selection(text, 0, &e2);
            if (r && !e2.failed() && r->end_offset >= r->start_offset && r->start_offset >= 0)
                out = std::make_pair<std::int64_t, std::int64_t>(r->start_offset, r->end_offset);
            g_free(r);
        }
        if (!out) {
            GErrorSink e3;
            const gint caret = atspi_text_get_caret_offset(text, &e3);
            if (!e3.failed() && caret >= 0) out = std::make_pair<std::int64_t, std::int64_t>(caret, caret);
        }
        g_object_unref(text);
        return out;
    }

    static void stripObjectReplacement(std::string& s) {
        static const std::string obj = "\xEF\xBF\xBC";  // U+FFFC stands for an embedded child
        for (auto pos = s.find(obj); pos != std::string::npos; pos = s.find(obj, pos)) s.erase(pos, obj.size());
    }

    std::optional<std::string> objectAttribute(const char* key) {
        GErrorSink err;
        GHashTable* attrs = atspi_accessible_get_attributes(acc_.get(), &err);
        if (!attrs) return std::nullopt;
        std::optional<std::string> out;
        if (auto* v = static_cast<const char*>(g_hash_table_lookup(attrs, key))) out = std::string(v);
        g_hash_table_unref(attrs);
        return out;
    }

    // A web document's address.
    AXError documentURL(int role, AXValue& out) {
        if (!atspi_roles::isWebDocumentRole(role)) return AXError::noValue;
        AtspiDocument* doc = atspi_accessible_get_document_iface(acc_.get());
        if (!doc) return AXError::noValue;
        GErrorSink err;
        char attr[] = "DocURL";
        std::string url = takeString(atspi_document_get_document_attribute_value(doc, attr, &err));
        g_object_unref(doc);
        if (err.failed() || url.empty()) return AXError::noValue;
        out = AXURL{url};
        return AXError::success;
    }

    // The element's text, else its number; none for a password field or a web document.
    AXError valueAttribute(int role, bool password, AXValue& out) {
        if (password) return AXError::noValue;  // secrets stay in their field
        if (atspi_roles::isWebDocumentRole(role)) return AXError::noValue;
        if (auto text = fullText()) {
            std::string v = *text;
            if (!hasState(acc_.get(), ATSPI_STATE_EDITABLE)) stripObjectReplacement(v);
            out = std::move(v);
            return AXError::success;
        }
        if (AtspiValue* value = atspi_accessible_get_value_iface(acc_.get())) {
            GErrorSink err;
            const double d = atspi_value_get_current_value(value, &err);
            g_object_unref(value);
            if (err.failed()) return AXError::noValue;
            out = d;
            return AXError::success;
        }
        return AXError::noValue;
    }

    // The selection (or the caret) as text, as a UTF-16 range, or as a marker range.
    AXError selectionAttribute(const std::string& name, bool password, AXValue& out) {
        if (password && name == "AXSelectedText") return AXError::noValue;
        auto text = fullText();
        if (!text) return AXError::attributeUnsupported;
        const std::u16string u = toUtf16(*text);
        auto sel = selectionChars();
        if (!sel) return AXError::noValue;
        const std::int64_t a = charToUnits(u, sel->first), b = charToUnits(u, sel->second);
        if (name == "AXSelectedText") {
            out = fromUtf16(u.substr(static_cast<std::size_t>(a), static_cast<std::size_t>(b - a)));
        } else if (name == "AXSelectedTextRange") {
            out = AXRange{a, b - a};
        } else {
            AXUIElement self = selfHandle();
            out = AXTextMarkerRange{AXTextMarker{self, a}, AXTextMarker{self, b}};
        }
        return AXError::success;
    }

    std::vector<GObjectRef<AtspiAccessible>> windows() {
        std::vector<GObjectRef<AtspiAccessible>> out;
        for (auto& c : childrenOf(acc_.get()))
            if (atspi_roles::isWindowRole(roleOf(c.get()))) out.push_back(c);
        return out;
    }

    AXError windowAttribute(const std::string& name, AXValue& out) {
        if (kind_ != Kind::application) return AXError::attributeUnsupported;
        auto wins = windows();
        if (name == "AXWindows") {
            AXElementList list;
            for (auto& w : wins) list.push_back(wrap(w));
            out = std::move(list);
            return AXError::success;
        }
        for (auto& w : wins)
            if (hasState(w.get(), ATSPI_STATE_ACTIVE)) {
                out = wrap(w);
                return AXError::success;
            }
        if (name == "AXMainWindow")
            for (auto& w : wins)
                if (hasState(w.get(), ATSPI_STATE_SHOWING)) {
                    out = wrap(w);
                    return AXError::success;
                }
        return AXError::noValue;
    }

    GObjectRef<AtspiAccessible> focusedBelow() {
        if (kind_ != Kind::application) return findFocused(acc_.get());
        // Active window first: a focused element of a background window is stale.
        auto wins = windows();
        std::stable_partition(wins.begin(), wins.end(),
                              [](const GObjectRef<AtspiAccessible>& w) { return hasState(w.get(), ATSPI_STATE_ACTIVE); });
        for (auto& w : wins)
            if (auto f = findFocused(w.get())) return f;
        return {};
    }

    AXError systemWideAttribute(const std::string& name, AXValue& out) {
        if (name != "AXFocusedApplication" && name != "AXFocusedUIElement") return AXError::attributeUnsupported;
        auto app = focusedApplication();
        if (!app) return AXError::noValue;
        if (name == "AXFocusedApplication") {
            out = wrap(app, Kind::application);
            return AXError::success;
        }
        AtspiElement appElement(Kind::application, app, pidOf(app.get()).value_or(0));
        return appElement.copyAttribute("AXFocusedUIElement", out);
    }

    static GObjectRef<AtspiAccessible> focusedApplication() {
        // The window manager's active window decides; without one, the application with an active window.
        if (auto front = Workspace::shared().frontmostApplication())
            if (auto app = applicationOf(front->processIdentifier)) return app;
        for (auto& app : applications())
            for (auto& w : childrenOf(app.get()))
                if (atspi_roles::isWindowRole(roleOf(w.get())) && hasState(w.get(), ATSPI_STATE_ACTIVE)) return app;
        return {};
    }

    Kind kind_;
    GObjectRef<AtspiAccessible> acc_;
    pid_t pid_;
};

// AT-SPI events for the notifications the probes observe.
const std::map<std::string, std::string>& eventTypes() {
    static const std::map<std::string, std::string> m = {
        {"AXLoadComplete", "document:load-complete"},
        {"AXTitleChanged", "object:property-change:accessible-name"},
        {"AXFocusedWindowChanged", "window:activate"},
        {"AXFocusedUIElementChanged", "object:state-changed:focused"},
        {"AXWindowMiniaturized", "window:minimize"},
        {"AXValueChanged", "object:text-changed"},
        {"AXSelectedTextChanged", "object:text-selection-changed"},
    };
    return m;
}

class AtspiObserver final : public ObserverImpl {
public:
    AtspiObserver(pid_t pid, AXObserverCallback cb) : pid_(pid), cb_(std::move(cb)) {}
    ~AtspiObserver() override {
        for (auto& reg : registrations_) {
            GErrorSink err;
            atspi_event_listener_deregister(reg->listener, reg->eventType.c_str(), &err);
            g_object_unref(reg->listener);
        }
    }

    AXError addNotification(const AXUIElement& element, const std::string& notification) override {
        auto it = eventTypes().find(notification);
        if (it == eventTypes().end()) return AXError::notImplemented;
        auto reg = std::make_unique<Registration>();
        reg->owner = this;
        reg->element = element;
        reg->notification = notification;
        reg->eventType = it->second;
        reg->listener = atspi_event_listener_new(&AtspiObserver::onEvent, reg.get(), nullptr);
        GErrorSink err;
        if (!atspi_event_listener_register(reg->listener, reg->eventType.c_str(), &err)) {
            g_object_unref(reg->listener);
            return AXError::failure;
        }
        registrations_.push_back(std::move(reg));
        return AXError::success;
    }

    void schedule(RunLoop* loop) override { scheduled_ = loop != nullptr; }

private:
    struct Registration {
        AtspiObserver* owner = nullptr;
        AXUIElement element;
        std::string notification;
        std::string eventType;
        AtspiEventListener* listener = nullptr;
    };

    static void onEvent(AtspiEvent* event, void* data) {
        auto* reg = static_cast<Registration*>(data);
        AtspiObserver* self = reg->owner;
        if (self->scheduled_ && event->source && pidOf(event->source) == self->pid_) {
            // Only a focus gained is a change of the focused element.
            if (reg->eventType != "object:state-changed:focused" || event->detail1 != 0)
                self->cb_(AtspiElement::wrap(GObjectRef<AtspiAccessible>(
                              static_cast<AtspiAccessible*>(g_object_ref(event->source)))),
                          reg->notification);
        }
        g_boxed_free(ATSPI_TYPE_EVENT, event);
    }

    pid_t pid_;
    AXObserverCallback cb_;
    bool scheduled_ = false;
    std::vector<std::unique_ptr<Registration>> registrations_;
};

class AtspiBackend final : public AccessibilityBackend {
public:
    bool isProcessTrusted() override { return atspiReady(); }

    AXUIElement systemWide() override {
        return AXUIElement(std::make_shared<AtspiElement>(AtspiElement::Kind::systemWide, GObjectRef<AtspiAccessible>(), 0));
    }

    AXUIElement application(pid_t pid) override {
        if (!atspiReady() || pid <= 0) {
            return AXUIElement(std::make_shared<AtspiElement>(AtspiElement::Kind::application, GObjectRef<AtspiAccessible>(), pid));
        }
        return AXUIElement(std::make_shared<AtspiElement>(AtspiElement::Kind::application, applicationOf(pid), pid));
    }

    AXError setMessagingTimeout(const AXUIElement&, float seconds) override {
        if (!atspiReady()) return AXError::apiDisabled;
        // AT-SPI's timeout is per connection; the probes that set it talk to one application at a time.
        const gint ms = seconds <= 0 ? 800 : static_cast<gint>(seconds * 1000.0f + 0.5f);
        atspi_set_timeout(ms, seconds <= 0 ? 15000 : ms);
        return AXError::success;
    }

    std::unique_ptr<ObserverImpl> createObserver(pid_t pid, AXObserverCallback cb, AXError& error) override {
        if (!atspiReady()) {
            error = AXError::apiDisabled;
            return nullptr;
        }
        error = AXError::success;
        return std::make_unique<AtspiObserver>(pid, std::move(cb));
    }

};

}  // namespace

std::shared_ptr<AccessibilityBackend> makeAtspiBackend() { return std::make_shared<AtspiBackend>(); }

}  // namespace platform::accessibility
