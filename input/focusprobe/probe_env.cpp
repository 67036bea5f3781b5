#include "probe_env.hpp"

#include "accessibility/ProcessTable.hpp"
#include "accessibility/RunLoop.hpp"
#include "accessibility/Workspace.hpp"
#include "tavro/StdoutWriter.hpp"

#include <thread>
#include <unistd.h>

namespace focusprobe {

void ProbeEnv::debug(const std::string& message) const {
    if (writeErr) writeErr(tavro::stderrLine("[focusprobe] ", message));
}

ProbeEnv systemEnv() {
    namespace ax = platform::accessibility;
    ProbeEnv env;
    env.workspace = &ax::Workspace::shared();
    env.runLoop = &ax::RunLoop::main();
    env.writeOut = [](const std::string& s) { tavro::writeAll(STDOUT_FILENO, s); };
    env.writeErr = [](const std::string& s) { tavro::writeAll(STDERR_FILENO, s); };
    env.now = [] { return ProbeEnv::Clock::now(); };
    env.sleep = [](std::chrono::microseconds d) { std::this_thread::sleep_for(d); };
    env.parentPid = [](pid_t pid) { return ax::parentProcess(pid); };
    // Linux keeps no record of which application answers for a helper process; the nearest notion
    // is the first regular application up the whole parent chain.
    env.responsiblePidFn = [](pid_t pid) -> std::optional<pid_t> {
        auto& ws = ax::Workspace::shared();
        auto apps = ws.runningApplications();
        pid_t cur = pid;
        for (int guard = 0; guard < 4096; ++guard) {
            auto parent = ax::parentProcess(cur);
            if (!parent || *parent <= 1) return std::nullopt;
            for (auto& a : apps)
                if (a.processIdentifier == *parent && a.activationPolicy == ax::ActivationPolicy::regular)
                    return *parent;
            cur = *parent;
        }
        return std::nullopt;
    };
    return env;
}

}  // namespace focusprobe
