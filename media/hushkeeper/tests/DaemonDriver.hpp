#pragma once
// hushkeeper's daemon started as the host starts it, and the fixture of the tests that drive it.
#include "HushEnvironment.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace hushtest {

class Daemon {
public:
    // With `shellSetup`, a shell runs it first (limits, signal dispositions) and then becomes hushkeeper.
    explicit Daemon(const std::string& marker, std::vector<std::string> extra = {}, Env env = childEnv(),
                    const std::string& shellSetup = "") {
        tavro::testsupport::ProcessOptions o;
        o.args = {"--duck-marker", marker};
        o.args.insert(o.args.end(), extra.begin(), extra.end());
        o.args.push_back("daemon");
        o.env = std::move(env);
        if (shellSetup.empty()) {
            proc = std::make_unique<tavro::testsupport::ProcessDriver>(hushkeeper(), o);
            return;
        }
        o.args.insert(o.args.begin(), {"-c", shellSetup + "; exec \"$0\" \"$@\"", hushkeeper()});
        proc = std::make_unique<tavro::testsupport::ProcessDriver>("/bin/sh", o);
    }
    nlohmann::json request(const nlohmann::json& r) {
        proc->writeLine(r.dump());
        const auto line = proc->readLine(std::chrono::seconds(20));
        if (!line) return nlohmann::json();
        return nlohmann::json::parse(*line);
    }
    nlohmann::json ask(const std::string& raw) {
        proc->writeLine(raw);
        const auto line = proc->readLine(std::chrono::seconds(20));
        return line ? nlohmann::json::parse(*line) : nlohmann::json();
    }
    std::unique_ptr<tavro::testsupport::ProcessDriver> proc;
};

inline bool near(const std::vector<float>& levels, float want) {
    if (levels.empty()) return false;
    for (float l : levels)
        if (std::fabs(l - want) > 0.003f) return false;
    return true;
}

class DaemonTest : public ::testing::Test {
protected:
    void SetUp() override {
        setSinkMuted(false);
        setSinkVolume(0.8f);
    }
    tavro::testsupport::TempDir dir;
    std::string marker = dir.file("duck.json");
};

}  // namespace hushtest
