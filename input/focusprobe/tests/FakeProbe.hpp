#pragma once
// focusprobe's logic run in process against the test-double desktop, with a virtual clock and the
// manual run loop; output is collected write by write.
#include "command_line.hpp"
#include "probe_env.hpp"

#include "accessibility/FakeDesktop.hpp"
#include "accessibility/RunLoop.hpp"

#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace focusprobe::testing {

namespace ax = platform::accessibility;

class FakeProbe {
public:
    FakeProbe() : desktop(std::make_shared<ax::FakeDesktop>()) {
        ax::setBackend(desktop);
        env.workspace = desktop.get();
        env.runLoop = &loop;
        env.writeOut = [this](const std::string& s) { writes.push_back(s); out += s; };
        env.writeErr = [this](const std::string& s) { err += s; };
        env.now = [this] { return clock; };
        env.sleep = [this](std::chrono::microseconds d) {
            ++sleeps;
            clock += d;
        };
        env.parentPid = [this](pid_t pid) -> std::optional<pid_t> {
            auto it = parents.find(pid);
            if (it == parents.end()) return std::nullopt;
            return it->second;
        };
        env.trusted = true;
    }
    ~FakeProbe() { ax::setBackend(nullptr); }

    int run(const std::vector<std::string>& args) { return runFocusprobe(args, env); }

    // The output lines as JSON (each line feed ends one object).
    std::vector<nlohmann::json> jsonLines() const {
        std::vector<nlohmann::json> lines;
        std::size_t start = 0;
        for (std::size_t nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1)
            lines.push_back(nlohmann::json::parse(out.substr(start, nl - start)));
        return lines;
    }
    nlohmann::json json() const { return nlohmann::json::parse(out); }
    bool errHas(const std::string& needle) const { return err.find(needle) != std::string::npos; }

    std::shared_ptr<ax::FakeDesktop> desktop;
    ax::ManualRunLoop loop;
    ProbeEnv env;
    ProbeEnv::Clock::time_point clock{};
    int sleeps = 0;
    std::map<pid_t, pid_t> parents;
    std::string out;
    std::vector<std::string> writes;
    std::string err;
};

// An application with one window holding a focused text field.
struct EditorApp {
    std::shared_ptr<ax::FakeNode> app, window, field;
};

inline EditorApp addEditor(ax::FakeDesktop& d, pid_t pid, const std::string& bundle, const std::string& text,
                           ax::AXRange selection) {
    EditorApp e;
    e.app = d.addApp(pid, bundle, "Editor");
    e.window = e.app->add(ax::FakeNode::make("AXWindow"));
    e.window->set("AXTitle", std::string("Notes"));
    e.field = e.window->add(ax::FakeNode::textField(text, selection));
    d.focus(pid, e.field);
    return e;
}

}  // namespace focusprobe::testing
