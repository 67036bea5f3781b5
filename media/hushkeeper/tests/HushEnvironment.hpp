#pragma once
// What the hushkeeper tests share: one private session bus, one PulseAudio server, and test players.
#include "testsupport/DbusSession.hpp"
#include "testsupport/ProcessDriver.hpp"
#include "testsupport/PulseServer.hpp"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace hushtest {

using Env = std::map<std::string, std::optional<std::string>>;

tavro::testsupport::DbusSession& bus();
tavro::testsupport::PulseServer& pulse();
// The bus and the audio server, no display.
Env childEnv();
// Points this process at both (for in-process tests).
void useInThisProcess();

// A test MPRIS player "org.mpris.MediaPlayer2.<name>" that logs every command it receives.
class Player {
public:
    Player(const std::string& name, std::vector<std::string> extraArgs = {});
    std::string bundle() const { return "org.mpris.MediaPlayer2." + name_; }
    std::vector<std::string> calls() const;  // "Play", "Pause", ... in order
    pid_t pid() const { return proc_->pid(); }

private:
    std::string name_;
    tavro::testsupport::TempDir dir_;
    std::unique_ptr<tavro::testsupport::ProcessDriver> proc_;
};

// Channel levels of the "speakers" sink as fractions of normal, and its mute.
std::vector<float> sinkVolumes(const std::string& sink = "speakers");
bool sinkMuted(const std::string& sink = "speakers");
void setSinkVolume(float fraction, const std::string& sink = "speakers");
void setSinkMuted(bool muted, const std::string& sink = "speakers");

std::string hushkeeper();
std::optional<std::string> readFile(const std::string& path);

}  // namespace hushtest
