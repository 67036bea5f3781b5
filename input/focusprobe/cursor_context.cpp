#include "cursor_context.hpp"

#include "ax_helpers.hpp"
#include "json_out.hpp"
#include "probe_env.hpp"
#include "settings.hpp"
#include "target.hpp"
#include "text_units.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <sstream>

namespace focusprobe {

namespace ax = platform::accessibility;

namespace {

std::optional<std::string> paramString(const AXUIElement& element, const std::string& attribute, const ax::AXValue& param) {
    ax::AXValue out;
    if (ax::copyParameterizedAttributeValue(element, attribute, param, out) != ax::AXError::success) return std::nullopt;
    if (auto* s = std::get_if<std::string>(&out)) return *s;
    return std::nullopt;
}

template <typename T>
std::optional<T> paramAs(const AXUIElement& element, const std::string& attribute, const ax::AXValue& param) {
    ax::AXValue out;
    if (ax::copyParameterizedAttributeValue(element, attribute, param, out) != ax::AXError::success) return std::nullopt;
    if (auto* v = std::get_if<T>(&out)) return *v;
    return std::nullopt;
}

std::string settleText() {
    std::ostringstream s;
    s << UNLOCK_SETTLE_SECONDS;
    return s.str();
}

}  // namespace

std::optional<std::string> focusprobeFrom(const AXUIElement& element) {
    if (isSecureTextField(element)) return std::nullopt;
    auto text = getStringAttr(element, "AXSelectedText");
    if (!text || text->empty()) return std::nullopt;
    return text;
}

std::optional<std::string> getFocusprobeFromApp(const ProbeEnv& env, pid_t pid) {
    const auto app = AXUIElement::application(pid);

    // 1: the application's focused element.
    if (auto focused = getElementAttr(app, "AXFocusedUIElement")) {
        env.debug("Strategy 1 (app focused element): role=" + getStringAttr(*focused, "AXRole").value_or("?"));
        if (auto text = focusprobeFrom(*focused)) {
            env.debug("Got text via strategy 1");
            return text;
        }
    } else {
        env.debug("Strategy 1 (app focused element): no focused element");
    }

    // 2: the desktop's focused element, when it belongs to the target.
    if (auto focused = getElementAttr(AXUIElement::systemWide(), "AXFocusedUIElement")) {
        const pid_t owner = elementPid(*focused).value_or(0);
        if (owner == pid) {
            env.debug("Strategy 2 (system-wide focused): role=" + getStringAttr(*focused, "AXRole").value_or("?") +
                      ", pid=" + std::to_string(owner));
            if (auto text = focusprobeFrom(*focused)) {
                env.debug("Got text via strategy 2");
                return text;
            }
        } else {
            env.debug("Strategy 2 (system-wide focused): focused element belongs to PID " + std::to_string(owner) +
                      ", not target " + std::to_string(pid));
        }
    } else {
        env.debug("Strategy 2 (system-wide focused): no focused element");
    }

    // 3: each window's focused element.
    const auto windows = getElementArrayAttr(app, "AXWindows");
    env.debug("Strategy 3 (window walk): " + std::to_string(windows.size()) + " window(s)");
    for (std::size_t i = 0; i < windows.size(); ++i) {
        const std::string title = getStringAttr(windows[i], "AXTitle").value_or("(untitled)");
        auto focused = getElementAttr(windows[i], "AXFocusedUIElement");
        if (!focused) continue;
        env.debug("Strategy 3: window " + std::to_string(i) + " (" + title + ") focused element role=" +
                  getStringAttr(*focused, "AXRole").value_or("?"));
        if (auto text = focusprobeFrom(*focused)) {
            env.debug("Got text via strategy 3");
            return text;
        }
    }
    env.debug("Strategy 3 (window walk): no selection found");
    return std::nullopt;
}

std::optional<std::string> getFocusprobeFromFocusedApp(const ProbeEnv& env) {
    auto app = getElementAttr(AXUIElement::systemWide(), "AXFocusedApplication");
    auto pid = app ? elementPid(*app) : std::nullopt;
    if (!app || !pid) {
        env.debug("Fallback (system focus): no focused application");
        return std::nullopt;
    }
    env.debug("Fallback (system focus): " + getStringAttr(*app, "AXTitle").value_or("?") + " (PID " +
              std::to_string(*pid) + ")");
    return getFocusprobeFromApp(env, *pid);
}

std::optional<AXUIElement> focusedTextElement(pid_t pid) {
    const auto app = AXUIElement::application(pid);
    if (auto focused = getElementAttr(app, "AXFocusedUIElement")) return focused;
    if (auto focused = getElementAttr(AXUIElement::systemWide(), "AXFocusedUIElement"))
        if (elementPid(*focused) == pid) return focused;
    for (const auto& window : getElementArrayAttr(app, "AXWindows"))
        if (auto focused = getElementAttr(window, "AXFocusedUIElement")) return focused;
    return std::nullopt;
}

void describeFocus(const AXUIElement& element, FocusTarget& into) {
    into.found = true;
    into.role = getStringAttr(element, "AXRole");
    into.subrole = getStringAttr(element, "AXSubrole");
    into.placeholder = getStringAttr(element, "AXPlaceholderValue");
    into.valueSettable = isSettable(element, "AXValue");
    into.selRangeSettable = isSettable(element, "AXSelectedTextRange");
    into.selTextSettable = isSettable(element, "AXSelectedText");
}

std::optional<AXRange> selectedRange(const AXUIElement& element) {
    ax::AXValue v;
    if (ax::copyAttributeValue(element, "AXSelectedTextRange", v) != ax::AXError::success) return std::nullopt;
    if (auto* r = std::get_if<AXRange>(&v)) return *r;
    return std::nullopt;
}

std::optional<std::string> stringForRange(const AXUIElement& element, std::int64_t location, std::int64_t length) {
    if (length < 1) return std::string();
    if (location < 0) return std::nullopt;
    return paramString(element, "AXStringForRange", AXRange{location, length});
}

std::optional<std::string> stringForRangeShrinking(const AXUIElement& element, std::int64_t location,
                                                   std::int64_t maxLength) {
    for (std::int64_t len = maxLength; len >= 1; len /= 2)
        if (auto s = stringForRange(element, location, len)) return s;
    return std::nullopt;
}

std::optional<CursorContext> contextAroundCursor(const ProbeEnv& env, const AXUIElement& element) {
    if (isSecureTextField(element)) {
        env.debug("context: secure text field, not read");
        return std::nullopt;
    }
    const auto range = selectedRange(element);
    if (!range) {
        env.debug("context: no AXSelectedTextRange");
        return std::nullopt;
    }
    if (range->location < 0) return std::nullopt;
    const std::int64_t loc = range->location;
    const std::int64_t len = std::max<std::int64_t>(range->length, 0);

    CursorContext ctx;
    ctx.atStart = loc == 0;
    ctx.selected = getStringAttr(element, "AXSelectedText").value_or("");
    const auto total = getIntAttr(element, "AXNumberOfCharacters");
    env.debug("context: loc=" + std::to_string(loc) + " len=" + std::to_string(len) +
              " total=" + (total ? std::to_string(*total) : std::string("?")));

    bool sliced = false;
    const std::int64_t n = std::min<std::int64_t>(loc, LEFT_WINDOW);
    if (n >= 1) {
        if (auto left = stringForRange(element, loc - n, n)) {
            ctx.left = *left;
        } else {
            // The range read failed: slice the value instead.
            auto value = getStringAttr(element, "AXValue");
            if (!value) {
                env.debug("context: AXStringForRange failed and no AXValue");
                return std::nullopt;
            }
            const std::int64_t length = text::utf16Length(*value);
            if (length < loc) {
                env.debug("context: caret " + std::to_string(loc) + " beyond AXValue length " + std::to_string(length));
                return std::nullopt;
            }
            ctx.left = text::utf16Slice(*value, std::max<std::int64_t>(0, loc - LEFT_WINDOW), loc);
            const std::int64_t s = std::min(loc + len, length);
            ctx.right = text::utf16Slice(*value, s, std::min<std::int64_t>(s + RIGHT_WINDOW, length));
            ctx.source = "ax-value-slice";
            sliced = true;
        }
    }
    if (!sliced) {
        ctx.source = "ax-string-for-range";
        const std::int64_t r = loc + len;
        if (!total) {
            ctx.right = stringForRangeShrinking(element, r, RIGHT_WINDOW);
        } else {
            ctx.right = std::string();
            if (r < *total) ctx.right = stringForRange(element, r, std::min<std::int64_t>(*total - r, RIGHT_WINDOW));
        }
    }
    // Lengths only: the text around the caret is the user's own and belongs in no log.
    env.debug("context: source=" + ctx.source + " left=" + std::to_string(text::utf16Length(ctx.left)) +
              " right=" + (ctx.right ? std::to_string(text::utf16Length(*ctx.right)) : std::string("nil")) +
              " selected=" + std::to_string(text::utf16Length(ctx.selected)) + " (UTF-16 units)");
    return ctx;
}

std::optional<CursorContext> contextViaTextMarkers(const ProbeEnv& env, const AXUIElement& element) {
    if (isSecureTextField(element)) return std::nullopt;
    ax::AXValue v;
    if (ax::copyAttributeValue(element, "AXSelectedTextMarkerRange", v) != ax::AXError::success) return std::nullopt;
    const auto* sel = std::get_if<ax::AXTextMarkerRange>(&v);
    if (!sel) return std::nullopt;
    auto start = paramAs<ax::AXTextMarker>(element, "AXStartTextMarkerForTextMarkerRange", *sel);
    if (!start) return std::nullopt;
    auto line = paramAs<ax::AXTextMarkerRange>(element, "AXLineTextMarkerRangeForTextMarker", *start);
    if (!line) return std::nullopt;
    auto lineStart = paramAs<ax::AXTextMarker>(element, "AXStartTextMarkerForTextMarkerRange", *line);
    if (!lineStart) return std::nullopt;
    auto lineText = paramString(element, "AXStringForTextMarkerRange", *line);
    if (!lineText) return std::nullopt;
    auto prefix = paramAs<ax::AXTextMarkerRange>(element, "AXTextMarkerRangeForUnorderedTextMarkers",
                                                 ax::AXTextMarkerList{*lineStart, *start});
    if (!prefix) return std::nullopt;
    auto prefixText = paramString(element, "AXStringForTextMarkerRange", *prefix);
    if (!prefixText) return std::nullopt;

    const std::int64_t L = text::utf16Length(*lineText);
    const std::int64_t caret = std::min(L, text::utf16Length(*prefixText));
    CursorContext ctx;
    ctx.left = text::utf16Slice(*lineText, std::max<std::int64_t>(0, caret - LEFT_WINDOW), caret);
    ctx.right = text::utf16Slice(*lineText, caret, std::min<std::int64_t>(caret + RIGHT_WINDOW, L));
    ctx.atStart = caret == 0;
    ctx.selected = getStringAttr(element, "AXSelectedText").value_or("");
    ctx.source = "ax-text-markers";
    env.debug("context: via text markers, offset=" + std::to_string(caret) + " line=" + std::to_string(L) + " chars");
    return ctx;
}

ContextProbe probeApp(const ProbeEnv& env, pid_t pid) {
    FocusTarget target;
    target.trusted = ax::isProcessTrusted();
    if (auto app = runningApp(env, pid)) target.bundleId = app->bundleIdentifier;

    auto readContext = [&](const AXUIElement& element) {
        describeFocus(element, target);
        auto ctx = contextAroundCursor(env, element);
        if (!ctx) ctx = contextViaTextMarkers(env, element);
        return ctx;
    };

    if (auto element = focusedTextElement(pid))
        if (auto ctx = readContext(*element)) return {ctx, target};

    // Nothing yet: switch the tree on and give it a moment to appear.
    if (!enableChromiumAccessibility(env, pid)) {
        // Nothing was switched on, so nothing new will appear: no wait, and no claim of an unlock.
        target.unlockUnsupported = true;
        env.debug("context: no caret found, and the accessibility switch is unsupported");
        return {std::nullopt, target};
    }
    target.unlocked = true;
    const auto deadline = env.now() + std::chrono::duration_cast<ProbeEnv::Clock::duration>(
                                          std::chrono::duration<double>(UNLOCK_SETTLE_SECONDS));
    for (;;) {
        if (auto element = focusedTextElement(pid)) {
            auto ctx = readContext(*element);
            if (ctx) {
                ctx->source += "+unlocked";
                return {ctx, target};
            }
            env.debug("context: focused element exposes no caret after unlock");
            return {std::nullopt, target};
        }
        env.sleep(std::chrono::microseconds(UNLOCK_POLL_INTERVAL_US));
        if (env.now() >= deadline) break;
    }
    env.debug("context: no focused element within " + settleText() + "s of unlock");
    return {std::nullopt, target};
}

ContextProbe probeFocusedApp(const ProbeEnv& env) {
    auto app = getElementAttr(AXUIElement::systemWide(), "AXFocusedApplication");
    auto pid = app ? elementPid(*app) : std::nullopt;
    if (!pid) {
        FocusTarget target;
        target.trusted = ax::isProcessTrusted();
        target.targetMissing = true;
        return {std::nullopt, target};
    }
    return probeApp(env, *pid);
}

ContextProbe resolveContext(const ProbeEnv& env, const Target& t) {
    if (t.resolvedPid) return probeApp(env, *t.resolvedPid);
    if (!t.bundleIdArg) {
        env.debug("Using system-wide focused app fallback");
        return probeFocusedApp(env);
    }
    FocusTarget target;
    target.trusted = env.trusted;
    target.targetMissing = true;
    return {std::nullopt, target};
}

bool emitContextJSON(const ProbeEnv& env, const std::optional<CursorContext>& context, const FocusTarget& t) {
    auto opt = [](const std::optional<std::string>& s) { return s ? nlohmann::ordered_json(*s) : nlohmann::ordered_json(); };
    nlohmann::ordered_json focus = {
        {"trusted", t.trusted},           {"targetMissing", t.targetMissing},
        {"found", t.found},               {"role", opt(t.role)},
        {"subrole", opt(t.subrole)},      {"valueSettable", t.valueSettable},
        {"selRangeSettable", t.selRangeSettable}, {"selTextSettable", t.selTextSettable},
        {"placeholder", opt(t.placeholder)},      {"unlocked", t.unlocked},
        {"bundleId", opt(t.bundleId)},
        {"unlock", t.unlockUnsupported ? nlohmann::ordered_json("unsupported") : nlohmann::ordered_json()},
    };
    nlohmann::ordered_json object = {
        {"supported", context.has_value()},
        {"atStart", context ? context->atStart : false},
        {"left", context ? context->left : std::string()},
        {"right", context ? opt(context->right) : nlohmann::ordered_json()},
        {"selected", context ? context->selected : std::string()},
        {"source", context ? context->source : std::string()},
        {"focus", focus},
    };
    return emitJson(env, object, false);
}

}  // namespace focusprobe
