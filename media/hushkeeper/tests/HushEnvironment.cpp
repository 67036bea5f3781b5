#include "HushEnvironment.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

using namespace tavro::testsupport;

namespace hushtest {

DbusSession& bus() {
    static DbusSession session;
    return session;
}

PulseServer& pulse() {
    static PulseServer server;
    return server;
}

Env childEnv() {
    Env env = bus().environment();
    for (const auto& [k, v] : pulse().clientEnv()) env[k] = v;
    env["DISPLAY"] = std::nullopt;
    return env;
}

void useInThisProcess() {
    for (const auto& [k, v] : childEnv()) {
        if (v) ::setenv(k.c_str(), v->c_str(), 1);
        else ::unsetenv(k.c_str());
    }
}

Player::Player(const std::string& name, std::vector<std::string> extraArgs) : name_(name) {
    ProcessOptions o;
    o.args = {std::string(TAVRO_SOURCE_DIR) + "/media/hushkeeper/tests/fixtures/mpris_player.py", name, dir_.file("log")};
    o.args.insert(o.args.end(), extraArgs.begin(), extraArgs.end());
    o.env = childEnv();
    o.stdinFromDevNull = true;
    proc_ = std::make_unique<ProcessDriver>("/usr/bin/python3", o);
    const auto ready = proc_->readLine(std::chrono::seconds(20));
    if (!ready || *ready != "ready") throw std::runtime_error("test player did not start: " + proc_->stderrText());
}

std::vector<std::string> Player::calls() const {
    std::vector<std::string> out;
    std::ifstream in(dir_.file("log"));
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

std::vector<float> sinkVolumes(const std::string& sink) {
    const auto r = pulse().pactl({"get-sink-volume", sink});
    std::vector<float> out;
    // "Volume: front-left: 52429 /  80% / ..., front-right: 52429 / ..."
    static const std::regex raw(R"(:\s*(\d+)\s*/)");
    for (std::sregex_iterator it(r.out.begin(), r.out.end(), raw), end; it != end; ++it)
        out.push_back(static_cast<float>(std::stod((*it)[1].str()) / 65536.0));
    return out;
}

bool sinkMuted(const std::string& sink) {
    return pulse().pactl({"get-sink-mute", sink}).out.find("yes") != std::string::npos;
}

void setSinkVolume(float fraction, const std::string& sink) {
    ASSERT_EQ(pulse().pactl({"set-sink-volume", sink, std::to_string(static_cast<long>(fraction * 65536 + 0.5))}).status, 0);
}

void setSinkMuted(bool muted, const std::string& sink) {
    ASSERT_EQ(pulse().pactl({"set-sink-mute", sink, muted ? "1" : "0"}).status, 0);
}

std::string hushkeeper() { return binPath("hushkeeper"); }

std::optional<std::string> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace hushtest
