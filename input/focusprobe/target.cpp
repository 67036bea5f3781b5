#include "target.hpp"

#include "ax_helpers.hpp"
#include "probe_env.hpp"
#include "text_units.hpp"

namespace focusprobe {

namespace ax = platform::accessibility;

Target resolveTarget(const ProbeEnv& env, const std::optional<std::string>& bundleIdArg) {
    Target t;
    t.bundleIdArg = bundleIdArg;
    if (!bundleIdArg) return t;
    env.debug("Bundle ID argument: " + *bundleIdArg);
    const std::string wanted = text::lowercased(*bundleIdArg);
    for (const auto& app : env.workspace->runningApplications()) {
        if (text::lowercased(app.bundleIdentifier.value_or("")) != wanted || app.isTerminated) continue;
        env.debug("Resolved -> PID " + std::to_string(app.processIdentifier) + " (" +
                  app.localizedName.value_or("?") + ")");
        t.resolvedPid = app.processIdentifier;
        return t;
    }
    env.debug("No running app found for bundle ID: " + *bundleIdArg);
    return t;
}

std::optional<pid_t> targetOrFrontmost(const ProbeEnv& env, const Target& target) {
    if (target.resolvedPid) return target.resolvedPid;
    if (target.bundleIdArg) return std::nullopt;
    if (auto front = env.workspace->frontmostApplication()) return front->processIdentifier;
    return std::nullopt;
}

std::optional<ax::RunningApplication> runningApp(const ProbeEnv& env, pid_t pid) {
    return env.workspace->runningApplication(pid);
}

bool isSecureTextField(const ax::AXUIElement& element) {
    return getStringAttr(element, "AXSubrole") == std::optional<std::string>("AXSecureTextField") ||
           getStringAttr(element, "AXRole") == std::optional<std::string>("AXSecureTextField");
}

}  // namespace focusprobe
