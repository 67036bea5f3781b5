// hushkeeper's repair of what a killed run left: levels above 100 %, a start-up repair that is itself
// killed, and a duck owed on a server that was not there yet.
#include "DaemonDriver.hpp"
#include "HushEnvironment.hpp"

#include "coreaudio/PulseAudioHost.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

using namespace tavro::testsupport;
using nlohmann::json;

namespace {

using hushtest::Daemon;
using hushtest::DaemonTest;
using hushtest::near;

// The raw levels of a sink (65536 = 100 %), channel by channel.
std::vector<long> rawLevels(const std::string& sink) {
    std::vector<long> out;
    for (float v : hushtest::sinkVolumes(sink)) out.push_back(std::lround(static_cast<double>(v) * 65536.0));
    return out;
}

bool setRawLevels(const std::string& sink, const std::vector<long>& levels) {
    std::vector<std::string> args = {"set-sink-volume", sink};
    for (long l : levels) args.push_back(std::to_string(l));
    return hushtest::pulse().pactl(args).status == 0;
}

// A six-channel output at levels above 100 % (PulseAudio's own sliders go to 153 %).
const std::vector<long> kLoudLevels = {100270, 91750, 85197, 78643, 72090, 66191};  // 153 % ... 101 %

std::optional<std::uint32_t> loadSurround(const std::string& name) {
    return hushtest::pulse().loadModule(
        "module-null-sink",
        "sink_name=" + name + " channels=6 channel_map=front-left,front-right,front-center,lfe,rear-left,rear-right");
}

TEST_F(DaemonTest, LevelsAboveFullVolumeComeBackExactly) {
    auto& pulse = hushtest::pulse();
    const auto module = loadSurround("loud");
    ASSERT_TRUE(module);
    ASSERT_EQ(pulse.pactl({"set-default-sink", "loud"}).status, 0);
    ASSERT_TRUE(setRawLevels("loud", kLoudLevels));
    ASSERT_EQ(rawLevels("loud"), kLoudLevels);
    {
        Daemon d(marker);
        EXPECT_EQ(d.request({{"cmd", "suppress"}, {"behavior", "duck"}})["applied"], "ducked");
        const auto ducked = rawLevels("loud");
        for (std::size_t c = 0; c < 6; ++c) EXPECT_NEAR(ducked.at(c), kLoudLevels[c] * 0.3, 2.0) << c;
        EXPECT_EQ(d.request({{"cmd", "restore"}})["restored"], json::array({"volume"}));
        EXPECT_EQ(rawLevels("loud"), kLoudLevels);
        // Killed while ducked: the next start puts every channel back as exactly.
        EXPECT_EQ(d.request({{"cmd", "suppress"}, {"behavior", "duck"}})["applied"], "ducked");
        d.proc->kill();
        d.proc->wait();
    }
    Daemon next(marker);
    next.request({{"cmd", "ping"}});
    EXPECT_EQ(rawLevels("loud"), kLoudLevels);
    EXPECT_FALSE(std::filesystem::exists(marker));
    pulse.pactl({"set-default-sink", "speakers"});
    pulse.unloadModule(*module);
}

// Kills a daemon at one moment of its start-up repair: when the marker is first replaced (the entry
// marked as moving), or when the sink has reported its `changes`-th change (one per channel written).
class RepairKiller {
public:
    RepairKiller(const std::string& folder, const std::string& sink) : host_("hushkeeper-test-killer") {
        inotify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        inotify_add_watch(inotify_, folder.c_str(), IN_MOVED_TO);
        for (const auto& d : host_.devices())
            if (d.direction == coreaudio::AudioDevice::Direction::Output && d.uid == sink) sink_ = d.index;
        subscription_ = host_.subscribe([this](const coreaudio::DeviceChange& c) {
            using W = coreaudio::DeviceChange::What;
            if (c.what == W::Output && c.kind == coreaudio::DeviceChange::Kind::Changed && c.index == sink_ && armed_ &&
                ++changes_ == target_)
                fire();
        });
        watcher_ = std::thread([this] { watchMarker(); });
    }
    ~RepairKiller() {
        stop_ = true;
        watcher_.join();
        subscription_.reset();
        ::close(inotify_);
    }
    // Kills the daemon started next at the moment described; false when that moment never came
    // before its repair was over (it answers once the repair is done).
    bool killAt(const std::string& marker, int changes) {
        changes_ = 0;
        target_ = changes;
        fired_ = false;
        Daemon d(marker);
        pid_ = d.proc->pid();
        armed_ = true;
        d.proc->writeLine(json{{"cmd", "ping"}}.dump());
        (void)d.proc->readLine(std::chrono::seconds(10));
        armed_ = false;
        if (!fired_.exchange(true)) {
            d.proc->kill();
            d.proc->wait();
            return false;
        }
        d.proc->wait();
        return true;
    }

private:
    void fire() {
        if (!fired_.exchange(true)) ::kill(pid_, SIGKILL);
    }
    void watchMarker() {
        alignas(inotify_event) char buffer[4096];
        while (!stop_) {
            pollfd p{inotify_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            const ssize_t n = ::read(inotify_, buffer, sizeof buffer);
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                if (armed_ && target_ == 0 && e->len > 0 && std::string(e->name) == "duck.json") fire();
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
    }

    coreaudio::PulseAudioHost host_;
    std::unique_ptr<coreaudio::ChangeSubscription> subscription_;
    std::uint32_t sink_ = 0xFFFFFFFF;
    int inotify_ = -1;
    std::thread watcher_;
    std::atomic<bool> stop_{false}, armed_{false}, fired_{false};
    std::atomic<int> changes_{0}, target_{0};
    std::atomic<pid_t> pid_{0};
};

// A start-up repair that is itself killed, at any moment and again during the next repair, leaves
// the start after that able to finish it: every channel of a six-channel output comes back exactly
// to its level above 100 %.
TEST_F(DaemonTest, AStartUpRepairKilledAtAnyMomentIsFinishedByTheNextStart) {
    auto& pulse = hushtest::pulse();
    hushtest::useInThisProcess();
    const auto module = loadSurround("surround6");
    ASSERT_TRUE(module);
    ASSERT_EQ(pulse.pactl({"set-default-sink", "surround6"}).status, 0);
    ASSERT_TRUE(setRawLevels("surround6", kLoudLevels));
    // A real duck left by a killed daemon: its marker and the ducked levels.
    {
        Daemon d(marker);
        ASSERT_EQ(d.request({{"cmd", "suppress"}, {"behavior", "duck"}})["applied"], "ducked");
        d.proc->kill();
        d.proc->wait();
    }
    const auto markerText = hushtest::readFile(marker);
    ASSERT_TRUE(markerText);
    const auto ducked = rawLevels("surround6");
    ASSERT_EQ(ducked.size(), 6u);
    pulse.pactl({"set-default-sink", "speakers"});

    RepairKiller killer(dir.path(), "surround6");
    std::set<int> partial;  // how many channels were back when a repair was killed part way
    int trials = 0;
    for (int changes = 0; changes <= 6; ++changes)
        for (const int second : {-1, 0, 1}) {
            ASSERT_TRUE(setRawLevels("surround6", ducked));
            std::ofstream(marker) << *markerText;
            const bool fired = killer.killAt(marker, changes);
            const auto now = rawLevels("surround6");
            int back = 0;
            for (std::size_t c = 0; c < 6; ++c) back += now.at(c) == kLoudLevels[c];
            if (fired && back > 0 && back < 6) partial.insert(back);
            // Killed once more, during the repair of the repair.
            if (second >= 0) (void)killer.killAt(marker, second);
            Daemon next(marker);
            next.request({{"cmd", "ping"}});
            EXPECT_EQ(rawLevels("surround6"), kLoudLevels)
                << "killed at change " << changes << " with " << back << " of 6 back, then at "
                << second << "\n" << next.proc->stderrText();
            EXPECT_FALSE(std::filesystem::exists(marker));
            ++trials;
        }
    EXPECT_EQ(trials, 21);
    // The kills did land among the channel writes.
    EXPECT_GE(partial.size(), 3u) << "partial repairs seen: " << partial.size();
    pulse.unloadModule(*module);
}

// A duck owed from an earlier run, on a server that was not there at the start, is repaid as soon as
// the server appears, with no command asking.
TEST_F(DaemonTest, ADuckOwedFromAnEarlierRunIsRepaidWhenTheServerAppears) {
    auto& pulse = hushtest::pulse();
    {
        Daemon d(marker);
        ASSERT_EQ(d.request({{"cmd", "suppress"}, {"behavior", "duck"}})["applied"], "ducked");
        d.proc->kill();
        d.proc->wait();
    }
    const auto ducked = rawLevels("speakers");
    pulse.stop();
    Daemon late(marker);
    EXPECT_EQ(late.request({{"cmd", "ping"}})["ok"], true);
    EXPECT_TRUE(std::filesystem::exists(marker));  // owed, not dropped
    // The server comes back with the sink still at its ducked level (as a server that remembers it).
    late.proc->signal(SIGSTOP);
    pulse.restart();
    ASSERT_TRUE(setRawLevels("speakers", ducked));
    late.proc->signal(SIGCONT);
    EXPECT_TRUE(late.proc->waitForStderr("restored a volume left ducked by a previous session on speakers", std::chrono::seconds(5)))
        << late.proc->stderrText();
    EXPECT_TRUE(near(hushtest::sinkVolumes(), 0.8f));
    for (int i = 0; i < 100 && std::filesystem::exists(marker); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(std::filesystem::exists(marker));
}

}  // namespace
