#include "meeting_probe.hpp"

#include "ax_helpers.hpp"
#include "browser_url.hpp"
#include "json_out.hpp"
#include "probe_env.hpp"
#include "settings.hpp"

#include "accessibility/Workspace.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace focusprobe {

namespace ax = platform::accessibility;

namespace {

bool isRegularApp(const ProbeEnv& env, pid_t pid) {
    auto app = env.workspace->runningApplication(pid);
    return app && app->activationPolicy == ax::ActivationPolicy::regular;
}
}  // namespace

pid_t parentPid(const ProbeEnv& env, pid_t pid) {
    if (!env.parentPid) return 0;
    return env.parentPid(pid).value_or(0);
}

pid_t responsiblePid(const ProbeEnv& env, pid_t pid) {
    if (env.responsiblePidFn)
        if (auto r = env.responsiblePidFn(pid); r && *r > 0) return *r;
    return pid;
}

pid_t owningAppPid(const ProbeEnv& env, pid_t pid) {
    if (isRegularApp(env, pid)) return pid;
    pid_t current = pid;
    for (int i = 0; i < 3; ++i) {
        const pid_t parent = parentPid(env, current);
        if (parent <= 1) break;
        if (isRegularApp(env, parent)) return parent;
        current = parent;
    }
    return responsiblePid(env, pid);
}

void collectTabTitles(const AXUIElement& element, int depth, int& visited, std::vector<std::string>& into) {
    if (depth > PROBE_TAB_MAX_DEPTH || visited > PROBE_TAB_MAX_VISITS ||
        into.size() >= static_cast<std::size_t>(PROBE_MAX_TABS)) {
        return;
    }
    ++visited;
    const std::string role = getStringAttr(element, "AXRole").value_or("");
    if (role == "AXWebArea") return;
    if (role == "AXTabGroup") {
        for (const auto& child : getElementArrayAttr(element, "AXChildren")) {
            const std::string childRole = getStringAttr(child, "AXRole").value_or("");
            if (childRole != "AXRadioButton" && childRole != "AXTab") continue;
            auto title = getStringAttr(child, "AXTitle");
            if (!title) title = getStringAttr(child, "AXDescription");
            if (title && !title->empty()) into.push_back(*title);
        }
        return;
    }
    for (const auto& child : getElementArrayAttr(element, "AXChildren"))
        collectTabTitles(child, depth + 1, visited, into);
}

void emitMeetingProbe(const ProbeEnv& env, const std::vector<pid_t>& pids, bool trusted) {
    if (!trusted) {
        emitJson(env, {{"trusted", false}, {"apps", nlohmann::ordered_json::array()}});
        return;
    }
    auto apps = nlohmann::ordered_json::array();
    std::vector<pid_t> handled;
    for (const pid_t p : pids) {
        const pid_t owner = owningAppPid(env, p);
        if (std::find(handled.begin(), handled.end(), owner) != handled.end()) continue;
        handled.push_back(owner);

        const auto running = env.workspace->runningApplication(owner);
        const auto appElement = AXUIElement::application(owner);
        // A hung application must not stall the probe.
        ax::setMessagingTimeout(appElement, PROBE_AX_TIMEOUT);

        auto windows = nlohmann::ordered_json::array();
        for (const auto& window : getElementArrayAttr(appElement, "AXWindows")) {
            int urlVisited = 0;
            int tabVisited = 0;
            std::vector<std::string> tabs;
            collectTabTitles(window, 0, tabVisited, tabs);
            windows.push_back({{"title", orNull(getStringAttr(window, "AXTitle"))},
                               {"url", orNull(findBrowserURL(window, 0, urlVisited))},
                               {"tabs", tabs}});
        }
        apps.push_back({{"micPid", p},
                        {"pid", owner},
                        {"bundleId", orNull(running ? running->bundleIdentifier : std::nullopt)},
                        {"name", orNull(running ? running->localizedName : std::nullopt)},
                        {"windows", windows}});
    }
    emitJson(env, {{"trusted", true}, {"apps", apps}});
}

}  // namespace focusprobe
