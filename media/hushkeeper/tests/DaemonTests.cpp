// hushkeeper's daemon driven as the host drives it, against a test player and a private audio server.
#include "DaemonDriver.hpp"
#include "HushEnvironment.hpp"

#include "testsupport/DeafBus.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

using namespace tavro::testsupport;
using nlohmann::json;

namespace {

using hushtest::Daemon;
using hushtest::DaemonTest;
using hushtest::near;

TEST_F(DaemonTest, PauseIsConfirmedAndRestoreResumes) {
    hushtest::Player player("pausetest");
    Daemon d(marker);
    // The live stream lets the pause be seen at once.
    for (int i = 0; i < 200 && !d.request({{"cmd", "ping"}})["streamLive"].get<bool>(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto r = d.request({{"cmd", "suppress"}, {"behavior", "pause"}});
    EXPECT_EQ(r["applied"], "paused");
    EXPECT_EQ(r["pausedBundleIdentifier"], player.bundle());
    EXPECT_EQ(r["generation"], 1);
    EXPECT_EQ(r["cmd"], "suppress");
    EXPECT_EQ(player.calls(), std::vector<std::string>{"Pause"});
    EXPECT_TRUE(d.request({{"cmd", "ping"}})["suppressing"].get<bool>());
    // A pause is recorded too, so that a crash does not leave playback paused.
    ASSERT_TRUE(hushtest::readFile(marker));
    EXPECT_EQ(json::parse(*hushtest::readFile(marker))["paused"]["bundleIdentifier"], player.bundle());

    r = d.request({{"cmd", "restore"}});
    EXPECT_EQ(r["restored"], json::array({"playback"}));
    EXPECT_EQ(player.calls(), (std::vector<std::string>{"Pause", "Play"}));
    EXPECT_FALSE(std::filesystem::exists(marker));
    EXPECT_FALSE(hushtest::sinkMuted());
}

TEST_F(DaemonTest, DuckLowersEveryChannelAndRestoreBringsItBack) {
    Daemon d(marker);
    auto r = d.request({{"cmd", "suppress"}, {"behavior", "duck"}});
    EXPECT_EQ(r["applied"], "ducked") << d.proc->stderrText();
    EXPECT_TRUE(near(hushtest::sinkVolumes(), 0.8f * 0.3f));
    const auto file = hushtest::readFile(marker);
    ASSERT_TRUE(file);
    const auto m = json::parse(*file);
    ASSERT_EQ(m["devices"].size(), 1u);
    EXPECT_EQ(m["devices"][0]["uid"], "speakers");
    EXPECT_EQ(m["devices"][0]["previous"].size(), 2u);

    r = d.request({{"cmd", "restore"}});
    EXPECT_EQ(r["restored"], json::array({"volume"}));
    EXPECT_TRUE(near(hushtest::sinkVolumes(), 0.8f));
    EXPECT_FALSE(std::filesystem::exists(marker));

    // A requested level is clamped to the allowed range.
    r = d.request({{"cmd", "suppress"}, {"behavior", "duck"}, {"duckLevel", 0.01}});
    EXPECT_TRUE(near(hushtest::sinkVolumes(), 0.0625f));  // 0.05 of 0.8 is below the floor
    d.request({{"cmd", "restore"}});
    EXPECT_TRUE(near(hushtest::sinkVolumes(), 0.8f));
}

TEST_F(DaemonTest, AVolumeTheUserMovedIsLeftAloneAfterTheGrace) {
    Daemon d(marker);
    EXPECT_EQ(d.request({{"cmd", "suppress"}, {"behavior", "duck"}})["applied"], "ducked");
    hushtest::setSinkVolume(0.5f);
    // Within the grace a restore is always owed.
    EXPECT_EQ(d.request({{"cmd", "restore"}})["restored"], json::array({"volume"}));
    EXPECT_TRUE(near(hushtest::sinkVolumes(), 0.8f));

    EXPECT_EQ(d.request({{"cmd", "suppress"}, {"behavior", "duck"}})["generation"], 2);
    hushtest::setSinkVolume(0.5f);
    std::this_thread::sleep_for(std::chrono::milliseconds(1600));  // past the grace: the user's level counts
    EXPECT_EQ(d.request({{"cmd", "restore"}})["restored"], json::array());
    EXPECT_TRUE(
        d.proc->waitForStderr("output volume was changed during the recording — leaving it where the user put it"));
    EXPECT_TRUE(near(hushtest::sinkVolumes(), 0.5f));
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(DaemonTest, MuteAndRestoreAndAUserMuteIsLeftAlone) {
    Daemon d(marker);
    auto r = d.request({{"cmd", "suppress"}, {"behavior", "mute"}});
    EXPECT_EQ(r["applied"], "muted");
    EXPECT_TRUE(hushtest::sinkMuted());
    ASSERT_TRUE(hushtest::readFile(marker));
    EXPECT_EQ(json::parse(*hushtest::readFile(marker))["muted"], json::array({"speakers"}));
    r = d.request({{"cmd", "restore"}});
    EXPECT_EQ(r["restored"], json::array({"mute"}));
    EXPECT_FALSE(hushtest::sinkMuted());
    EXPECT_FALSE(std::filesystem::exists(marker));

    hushtest::setSinkMuted(true);
    r = d.request({{"cmd", "suppress"}, {"behavior", "mute"}});
    EXPECT_EQ(r["applied"], "already-silent");
    r = d.request({{"cmd", "restore"}});
    EXPECT_EQ(r["restored"], json::array());
    EXPECT_TRUE(hushtest::sinkMuted());
}

TEST_F(DaemonTest, SigtermAndSigintRestoreBeforeExiting) {
    for (int sig : {SIGTERM, SIGINT}) {
        hushtest::setSinkVolume(0.8f);
        Daemon d(marker);
        EXPECT_EQ(d.request({{"cmd", "suppress"}, {"behavior", "duck"}})["applied"], "ducked");
        EXPECT_TRUE(near(hushtest::sinkVolumes(), 0.24f));
        d.proc->signal(sig);
        EXPECT_EQ(d.proc->wait(std::chrono::seconds(20)), 0);
        EXPECT_TRUE(near(hushtest::sinkVolumes(), 0.8f)) << "signal " << sig;
        EXPECT_FALSE(std::filesystem::exists(marker));
    }
    Daemon d(marker);
    EXPECT_EQ(d.request({{"cmd", "suppress"}, {"behavior", "mute"}})["applied"], "muted");
    d.proc->signal(SIGTERM);
    EXPECT_EQ(d.proc->wait(std::chrono::seconds(20)), 0);
    EXPECT_FALSE(hushtest::sinkMuted());
}

// The end of input puts back what a duck changed at once, before the replies still owed are out;
// those wait for the host however late it reads. A host that closes its end without reading is
// gone: the daemon ends at once, non-zero, with the volume back and the count of what it lost.
TEST_F(DaemonTest, TheEndOfInputRestoresAtOnceAndTheRepliesWaitForTheHostUntilItIsGone) {
    std::string requests;
    for (int i = 0; i < 3000; ++i) requests += "{\"cmd\":\"n" + std::to_string(i) + "\"}\n";
    for (const bool closesOutput : {false, true}) {
        SCOPED_TRACE(closesOutput ? "a host that closes its end" : "a host that reads late");
        hushtest::setSinkVolume(0.8f);
        Daemon d(marker);
        EXPECT_EQ(d.request({{"cmd", "suppress"}, {"behavior", "duck"}})["applied"], "ducked");
        EXPECT_TRUE(near(hushtest::sinkVolumes(), 0.24f));
        ASSERT_TRUE(d.proc->write(requests));  // replies far beyond what the output pipe holds
        d.proc->closeStdin();
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!near(hushtest::sinkVolumes(), 0.8f) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_TRUE(near(hushtest::sinkVolumes(), 0.8f)) << "restored before a reply was read";
        EXPECT_TRUE(d.proc->running());
        if (closesOutput) {
            d.proc->closeStdout();
            EXPECT_EQ(d.proc->wait(std::chrono::seconds(5)), 1);
            EXPECT_TRUE(d.proc->waitForStderr(" replies could not be written", std::chrono::seconds(1)))
                << d.proc->stderrText();
            EXPECT_NE(d.proc->stderrText().find("the host is gone (its end of standard output is closed); "),
                      std::string::npos);
        } else {
            std::this_thread::sleep_for(std::chrono::seconds(6));
            for (int i = 0; i < 3000; ++i) {
                const auto line = d.proc->readLine();
                ASSERT_TRUE(line) << i;
                ASSERT_EQ(nlohmann::json::parse(*line),
                          (nlohmann::json{{"ok", false}, {"error", "unknown-command:n" + std::to_string(i)}}));
            }
            EXPECT_EQ(d.proc->wait(std::chrono::seconds(10)), 0);
            EXPECT_EQ(d.proc->stderrText().find("could not be written"), std::string::npos) << d.proc->stderrText();
        }
        EXPECT_TRUE(near(hushtest::sinkVolumes(), 0.8f));
        EXPECT_FALSE(std::filesystem::exists(marker));
    }
}

// Standard output on a disk that takes nothing: the first reply fails, which is said once with its
// cause, the duck it answered is put back, and the daemon ends non-zero.
TEST_F(DaemonTest, AnOutputThatCannotBeWrittenIsSaidAndEndsTheDaemonWithTheVolumeBack) {
    hushtest::setSinkVolume(0.8f);
    Daemon d(marker, {}, hushtest::childEnv(), "exec >/dev/full");
    ASSERT_TRUE(d.proc->writeLine(R"({"cmd":"suppress","behavior":"duck"})"));
    EXPECT_EQ(d.proc->wait(std::chrono::seconds(20)), 1);
    EXPECT_NE(d.proc->stderrText().find(
                  "cannot write standard output: No space left on device; 1 reply could not be written\n"),
              std::string::npos)
        << d.proc->stderrText();
    EXPECT_TRUE(near(hushtest::sinkVolumes(), 0.8f));
    EXPECT_FALSE(std::filesystem::exists(marker));
}

// A marker that cannot be written (a disk that takes no more bytes, a folder that is not there):
// the duck answers as always, and standard error says once that a crash could not be repaired.
TEST_F(DaemonTest, AMarkerThatCannotBeWrittenIsSaidOnce) {
    struct Case {
        const char* what;
        std::string path, shellSetup;
    };
    const Case cases[] = {{"a full disk", marker, "trap '' XFSZ; ulimit -f 0"},
                          {"a missing folder", dir.file("gone/duck.json"), ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        hushtest::setSinkVolume(0.8f);
        Daemon d(c.path, {}, hushtest::childEnv(), c.shellSetup);
        for (int round = 0; round < 2; ++round) {
            const json r = d.request({{"cmd", "suppress"}, {"behavior", "duck"}});
            EXPECT_EQ(r["ok"], true) << r;
            EXPECT_EQ(r["applied"], "ducked") << r << d.proc->stderrText();
            EXPECT_EQ(d.request({{"cmd", "restore"}})["restored"], json::array({"volume"}));
        }
        d.proc->closeStdin();
        EXPECT_EQ(d.proc->wait(std::chrono::seconds(20)), 0);
        const std::string err = d.proc->stderrText();
        const std::string said = "cannot write the duck marker " + c.path + " (";
        const auto at = err.find(said);
        EXPECT_NE(at, std::string::npos) << err;
        EXPECT_EQ(err.find(said, at + 1), std::string::npos) << "said more than once: " << err;
        EXPECT_NE(err.find(") — a crash now could not be repaired at the next start\n", at), std::string::npos) << err;
        EXPECT_FALSE(std::filesystem::exists(c.path));
        EXPECT_TRUE(near(hushtest::sinkVolumes(), 0.8f));
    }
}

std::vector<pid_t> childrenOf(pid_t pid) {
    std::vector<pid_t> out;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        std::ifstream in(task.path() / "children");
        for (pid_t p; in >> p;) out.push_back(p);
    }
    return out;
}

bool goneOrZombie(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string s;
    std::getline(stat, s);
    return s.empty() || s.find(") Z") != std::string::npos;
}

TEST_F(DaemonTest, KillDuringADuckIsRecoveredAtTheNextStart) {
    {
        Daemon d(marker);
        EXPECT_EQ(d.request({{"cmd", "suppress"}, {"behavior", "duck"}})["applied"], "ducked");
        const auto children = childrenOf(d.proc->pid());
        EXPECT_FALSE(children.empty());  // the now-playing stream
        d.proc->kill();
        d.proc->wait();
        // The stream's child does not outlive the daemon.
        for (pid_t c : children) {
            for (int i = 0; i < 250 && !goneOrZombie(c); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            EXPECT_TRUE(goneOrZombie(c)) << c;
        }
    }
    EXPECT_TRUE(near(hushtest::sinkVolumes(), 0.24f));
    ASSERT_TRUE(std::filesystem::exists(marker));
    Daemon next(marker);
    EXPECT_EQ(next.request({{"cmd", "ping"}})["suppressing"], false);
    EXPECT_TRUE(next.proc->waitForStderr("restored a volume left ducked by a previous session on speakers"));
    EXPECT_TRUE(near(hushtest::sinkVolumes(), 0.8f));
    EXPECT_FALSE(std::filesystem::exists(marker));
    // No temporary file of the marker writer is left beside it.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST_F(DaemonTest, KillDuringAMuteIsRecoveredAtTheNextStart) {
    {
        Daemon d(marker);
        EXPECT_EQ(d.request({{"cmd", "suppress"}, {"behavior", "mute"}})["applied"], "muted");
        d.proc->kill();
        d.proc->wait();
    }
    EXPECT_TRUE(hushtest::sinkMuted());
    Daemon next(marker);
    next.request({{"cmd", "ping"}});
    EXPECT_FALSE(hushtest::sinkMuted());
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(DaemonTest, KillDuringAPauseResumesAtTheNextStart) {
    hushtest::Player player("killpause");
    {
        Daemon d(marker);
        EXPECT_EQ(d.request({{"cmd", "suppress"}})["applied"], "paused");
        d.proc->kill();
        d.proc->wait();
    }
    EXPECT_EQ(player.calls(), std::vector<std::string>{"Pause"});
    Daemon next(marker);
    next.request({{"cmd", "ping"}});
    EXPECT_EQ(player.calls(), (std::vector<std::string>{"Pause", "Play"}));
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(DaemonTest, KillWhileAPauseIsConfirmedResumesAtTheNextStart) {
    // The player takes half a second to pause: the daemon is killed after sending, before it has seen it.
    hushtest::Player player("latepause", {"--pause-delay", "0.5"});
    {
        Daemon d(marker);
        for (int i = 0; i < 200 && !d.request({{"cmd", "ping"}})["streamLive"].get<bool>(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        d.proc->writeLine(json{{"cmd", "suppress"}}.dump());
        for (int i = 0; i < 500 && player.calls().empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        d.proc->kill();
        d.proc->wait();
    }
    ASSERT_EQ(player.calls(), std::vector<std::string>{"Pause"});
    std::this_thread::sleep_for(std::chrono::milliseconds(700));  // it has paused by now
    Daemon next(marker);
    next.request({{"cmd", "ping"}});
    EXPECT_EQ(player.calls(), (std::vector<std::string>{"Pause", "Play"}));
    EXPECT_FALSE(std::filesystem::exists(marker));
}

void writeMarker(const std::string& path, const json& doc) { std::ofstream(path) << doc.dump(); }

TEST_F(DaemonTest, RecoveryAcceptsTheStoredReadBackAndKeepsAbsentDevices) {
    // The device settled at 0.2 for a requested 0.15: the stored read-back still identifies our duck.
    hushtest::setSinkVolume(0.2f);
    const auto v = hushtest::sinkVolumes();
    ASSERT_EQ(v.size(), 2u);
    writeMarker(marker, {{"devices",
                          {{{"uid", "speakers"},
                            {"previous", {{1, 0.7}, {2, 0.7}}},
                            {"ducked", {{1, 0.15}, {2, 0.15}}},
                            {"readbacks", {{{1, v[0]}, {2, v[1]}}}}},
                           {{"uid", "unplugged-headphones"}, {"previous", {{1, 0.5}}}, {"ducked", {{1, 0.15}}}}}}});
    {
        Daemon d(marker);
        d.request({{"cmd", "ping"}});
        EXPECT_TRUE(near(hushtest::sinkVolumes(), 0.7f));
        d.proc->closeStdin();
        EXPECT_EQ(d.proc->wait(), 0);
    }
    const auto kept = hushtest::readFile(marker);
    ASSERT_TRUE(kept);
    const auto m = json::parse(*kept);
    ASSERT_EQ(m["devices"].size(), 1u);
    EXPECT_EQ(m["devices"][0]["uid"], "unplugged-headphones");

    // A volume the user moved after the crash is left where it is, and the entry is dropped.
    hushtest::setSinkVolume(0.5f);
    writeMarker(
        marker,
        {{"devices", {{{"uid", "speakers"}, {"previous", {{1, 0.9}, {2, 0.9}}}, {"ducked", {{1, 0.15}, {2, 0.15}}}}}}});
    Daemon d(marker);
    d.request({{"cmd", "ping"}});
    EXPECT_TRUE(d.proc->waitForStderr("ducked device speakers was changed since — leaving its volume alone"));
    EXPECT_TRUE(near(hushtest::sinkVolumes(), 0.5f));
    EXPECT_FALSE(std::filesystem::exists(marker));
}

// What lies at the marker path and is no marker of this user's own (a pipe, a folder, a link,
// another user's file) holds up neither the daemon nor a one-shot restore and steers no volume: it
// is said on stderr and left where it is, and the one-shot restore answers it as a failure.
TEST_F(DaemonTest, APipeOrAnotherUsersFileAtTheMarkerPathIsSkippedNotWaitedOn) {
    ASSERT_EQ(::mkfifo(marker.c_str(), 0600), 0);
    const std::string notRead = "duck marker not read: " + marker + ": ";
    {
        Daemon d(marker);
        EXPECT_FALSE(d.request({{"cmd", "ping"}}).is_null()) << "the daemon answers";
        EXPECT_TRUE(d.proc->waitForStderr(notRead + "is a pipe, not a regular file (a duck marker must be one)"))
            << d.proc->stderrText();
        d.proc->closeStdin();
        EXPECT_EQ(d.proc->wait(), 0);
    }
    // A one-shot restore that cannot read its marker may leave a duck in force: it fails, naming why,
    // and leaves what stands there.
    const std::string target = dir.file("elsewhere.json");
    writeMarker(target, {{"devices", json::array()}});
    struct OneShotCase {
        const char* what;
        std::function<void(const std::string&)> plant;
        std::string reason;
    };
    const OneShotCase cases[] = {
        {"a pipe", [](const std::string&) {}, "is a pipe, not a regular file (a duck marker must be one)"},
        {"a folder", [](const std::string& at) { std::filesystem::create_directory(at); }, ""},
        {"a link", [&](const std::string& at) { std::filesystem::create_symlink(target, at); }, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string at =
            std::string(c.what) == "a pipe" ? marker : dir.file(std::string(c.what).substr(2) + ".json");
        c.plant(at);
        tavro::testsupport::ProcessOptions o;
        o.args = {"--duck-marker", at, "restore"};
        o.env = hushtest::childEnv();
        o.stdinFromDevNull = true;
        tavro::testsupport::ProcessDriver oneShot(hushtest::hushkeeper(), o);
        const json reply = json::parse(oneShot.readAll(std::chrono::seconds(20)), nullptr, false);
        EXPECT_EQ(reply.value("ok", true), false) << reply;
        EXPECT_EQ(reply.value("cmd", ""), "restore") << reply;
        const std::string error = reply.value("error", "");
        EXPECT_EQ(error.rfind("duck-marker-unreadable:" + at + ": ", 0), 0u) << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_EQ(oneShot.wait(std::chrono::seconds(20)), 1);
        EXPECT_NE(oneShot.stderrText().find("duck marker not read: " + at + ": "), std::string::npos)
            << oneShot.stderrText();
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(at)));
    }
    EXPECT_TRUE(std::filesystem::is_fifo(marker));
    EXPECT_TRUE(std::filesystem::exists(target));
    if (::geteuid() != 0) return;

    // Another user's file in the marker's form, naming this device at its present level.
    std::filesystem::remove(marker);
    hushtest::setSinkVolume(0.15f);
    writeMarker(
        marker,
        {{"devices", {{{"uid", "speakers"}, {"previous", {{1, 0.9}, {2, 0.9}}}, {"ducked", {{1, 0.15}, {2, 0.15}}}}}}});
    ASSERT_EQ(::chown(marker.c_str(), 65534, 65534), 0);
    Daemon d(marker);
    EXPECT_FALSE(d.request({{"cmd", "ping"}}).is_null());
    EXPECT_TRUE(d.proc->waitForStderr(notRead + "belongs to another user")) << d.proc->stderrText();
    EXPECT_TRUE(near(hushtest::sinkVolumes(), 0.15f)) << "nothing it records is put back";
    EXPECT_TRUE(std::filesystem::exists(marker));
}

TEST_F(DaemonTest, RestoreReportsOnlyWhatWasPutBackAndKeepsTheMarkerOtherwise) {
    auto& pulse = hushtest::pulse();
    const auto module = pulse.loadModule("module-null-sink", "sink_name=phones");
    ASSERT_TRUE(module);
    ASSERT_EQ(pulse.pactl({"set-default-sink", "phones"}).status, 0);
    hushtest::setSinkVolume(0.6f, "phones");
    Daemon d(marker);
    EXPECT_EQ(d.request({{"cmd", "suppress"}, {"behavior", "duck"}})["applied"], "ducked");
    // The device goes away before the restore: nothing can be written back.
    pulse.unloadModule(*module);
    pulse.pactl({"set-default-sink", "speakers"});
    const auto r = d.request({{"cmd", "restore"}});
    // Only the speakers, when the duck followed the default there, can have been put back.
    EXPECT_LE(r["restored"].size(), 1u);
    EXPECT_TRUE(near(hushtest::sinkVolumes(), 0.8f));
    const auto kept = hushtest::readFile(marker);
    ASSERT_TRUE(kept);
    EXPECT_EQ(json::parse(*kept)["devices"][0]["uid"], "phones");
}

TEST_F(DaemonTest, NewDefaultDeviceDuringADuckIsDuckedTooAndBothAreRestored) {
    auto& pulse = hushtest::pulse();
    const auto module = pulse.loadModule("module-null-sink", "sink_name=headphones");
    ASSERT_TRUE(module);
    hushtest::setSinkVolume(0.5f, "headphones");
    Daemon d(marker);
    EXPECT_EQ(d.request({{"cmd", "suppress"}, {"behavior", "duck"}})["applied"], "ducked");
    ASSERT_EQ(pulse.pactl({"set-default-sink", "headphones"}).status, 0);
    EXPECT_TRUE(d.proc->waitForStderr("default output device changed mid-suppression — re-applying"));
    for (int i = 0; i < 200 && !near(hushtest::sinkVolumes("headphones"), 0.15f); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(near(hushtest::sinkVolumes("headphones"), 0.15f));
    const auto r = d.request({{"cmd", "restore"}});
    EXPECT_EQ(r["restored"], json::array({"volume", "volume"}));
    EXPECT_TRUE(near(hushtest::sinkVolumes(), 0.8f));
    EXPECT_TRUE(near(hushtest::sinkVolumes("headphones"), 0.5f));
    pulse.pactl({"set-default-sink", "speakers"});
    pulse.unloadModule(*module);
}

TEST_F(DaemonTest, PauseWithNothingPlayingChangesNothing) {
    Daemon d(marker);
    const auto r = d.request({{"cmd", "suppress"}});
    EXPECT_EQ(r["applied"], "nothing-audible");
    EXPECT_FALSE(r.contains("pausedBundleIdentifier"));
    EXPECT_EQ(d.request({{"cmd", "ping"}})["suppressing"], false);
    EXPECT_EQ(d.request({{"cmd", "restore"}})["restored"], json::array());
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(DaemonTest, AudioWithoutAMediaSessionIsMutedInstead) {
    ProcessOptions o;
    o.args = {"--playback", "--device=speakers", "--raw", "/dev/zero"};
    o.env = hushtest::childEnv();
    o.stdinFromDevNull = true;
    ProcessDriver playing("/usr/bin/pacat", o);
    Daemon d(marker);
    for (int i = 0; i < 250 && !d.request({{"cmd", "status"}})["audible"].get<bool>(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto status = d.request({{"cmd", "status"}});
    EXPECT_EQ(status["audible"], true);
    EXPECT_EQ(status["appState"], (json{{"readable", true}}));
    const auto r = d.request({{"cmd", "suppress"}});
    EXPECT_EQ(r["applied"], "muted");
    EXPECT_TRUE(
        d.proc->waitForStderr("media session reports no-media-session (app state: no-now-playing-app) but audio is "
                              "playing — muting instead"));
    EXPECT_TRUE(hushtest::sinkMuted());
    EXPECT_EQ(d.request({{"cmd", "restore"}})["restored"], json::array({"mute"}));
    EXPECT_FALSE(hushtest::sinkMuted());
}

TEST_F(DaemonTest, EndOfInputRestoresAndMalformedRequestsAreAnswered) {
    Daemon d(marker);
    const std::vector<std::pair<std::string, json>> cases = {
        {"not json", {{"ok", false}, {"error", "bad-request"}}},
        {"   ", {{"ok", false}, {"error", "bad-request"}}},
        {"5", {{"ok", false}, {"error", "bad-request"}}},
        {"[1]", {{"ok", false}, {"error", "bad-request"}}},
        {R"({"cmd":5})", {{"ok", false}, {"error", "bad-request"}}},
        {R"({"cmd":"PING"})", {{"ok", false}, {"error", "unknown-command:PING"}}},
        {R"({"cmd":"suppress","behavior":"loud"})",
         {{"ok", false}, {"cmd", "suppress"}, {"error", "unknown-behavior:loud"}}},
        {std::string(2 << 20, 'x'), {{"ok", false}, {"error", "bad-request"}}},
        // Beyond the nesting bound, and beyond the length bound.
        {R"({"cmd":"ping","id":)" + std::string(100000, '[') + std::string(100000, ']') + "}",
         {{"ok", false}, {"error", "bad-request"}}},
        {R"({"cmd":"ping"})" + std::string(5 << 20, ' '), {{"ok", false}, {"error", "bad-request"}}},
    };
    d.proc->writeLine("");  // no reply at all
    for (const auto& [line, want] : cases) EXPECT_EQ(d.ask(line), want) << line.substr(0, 40);
    EXPECT_EQ(d.request({{"cmd", "ping"}})["ok"], true);
    EXPECT_EQ(d.request({{"cmd", "suppress"}, {"behavior", "duck"}})["applied"], "ducked");
    d.proc->closeStdin();
    EXPECT_EQ(d.proc->wait(std::chrono::seconds(20)), 0);
    EXPECT_TRUE(near(hushtest::sinkVolumes(), 0.8f));
    EXPECT_TRUE(d.proc->readAll(std::chrono::seconds(2)).empty());
}

std::size_t entriesIn(const std::string& path) {
    std::size_t n = 0;
    if (std::filesystem::is_directory(path)) {
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(path)) ++n;
    } else {
        std::ifstream in(path);
        for (std::string line; std::getline(in, line);) ++n;
    }
    return n;
}

TEST_F(DaemonTest, ManyDucksLeaveThreadsAndMappingsFlat) {
    Daemon d(marker);
    // The first duck brings up the audio connection with its event thread.
    ASSERT_EQ(d.request({{"cmd", "suppress"}, {"behavior", "duck"}})["applied"], "ducked");
    const std::string proc = "/proc/" + std::to_string(d.proc->pid());
    const std::size_t threads = entriesIn(proc + "/task");
    const std::size_t maps = entriesIn(proc + "/maps");
    // Every suppress restores the one before: twelve more ducks and restores, each with the read-back
    // of the one before still waiting when it comes.
    std::size_t mostThreads = 0;
    for (int i = 0; i < 12; ++i) {
        ASSERT_EQ(d.request({{"cmd", "suppress"}, {"behavior", "duck"}})["applied"], "ducked") << d.proc->stderrText();
        mostThreads = std::max(mostThreads, entriesIn(proc + "/task"));
    }
    EXPECT_LE(mostThreads, threads);
    // A thread left unjoined keeps its stack and guard mappings.
    EXPECT_LE(entriesIn(proc + "/maps"), maps + 4);
    EXPECT_EQ(d.request({{"cmd", "restore"}})["restored"], json::array({"volume"}));
    EXPECT_TRUE(near(hushtest::sinkVolumes(), 0.8f));
}

TEST_F(DaemonTest, AudioServerRestartAndALateServerAreServed) {
    auto& pulse = hushtest::pulse();
    {
        Daemon d(marker);
        EXPECT_EQ(d.request({{"cmd", "suppress"}, {"behavior", "duck"}})["applied"], "ducked");
        EXPECT_EQ(d.request({{"cmd", "restore"}})["restored"], json::array({"volume"}));
        pulse.restart();
        hushtest::setSinkVolume(0.8f);
        EXPECT_EQ(d.request({{"cmd", "suppress"}, {"behavior", "duck"}})["applied"], "ducked") << d.proc->stderrText();
        EXPECT_TRUE(near(hushtest::sinkVolumes(), 0.24f));
        EXPECT_EQ(d.request({{"cmd", "restore"}})["restored"], json::array({"volume"}));
        EXPECT_TRUE(near(hushtest::sinkVolumes(), 0.8f));
        EXPECT_EQ(d.request({{"cmd", "suppress"}, {"behavior", "mute"}})["applied"], "muted");
        EXPECT_TRUE(hushtest::sinkMuted());
        EXPECT_EQ(d.request({{"cmd", "restore"}})["restored"], json::array({"mute"}));
        EXPECT_FALSE(hushtest::sinkMuted());
    }
    // Started while no server runs: it answers, and works once the server is there.
    pulse.stop();
    Daemon late(marker);
    EXPECT_EQ(late.request({{"cmd", "ping"}})["ok"], true);
    EXPECT_EQ(late.request({{"cmd", "suppress"}, {"behavior", "duck"}})["applied"], "failed");
    late.request({{"cmd", "restore"}});
    pulse.restart();
    hushtest::setSinkVolume(0.8f);
    EXPECT_EQ(late.request({{"cmd", "suppress"}, {"behavior", "duck"}})["applied"], "ducked")
        << late.proc->stderrText();
    EXPECT_TRUE(near(hushtest::sinkVolumes(), 0.24f));
    EXPECT_EQ(late.request({{"cmd", "restore"}})["restored"], json::array({"volume"}));
    EXPECT_TRUE(near(hushtest::sinkVolumes(), 0.8f));
}

std::vector<float> surroundLevels() { return hushtest::sinkVolumes("surround"); }

TEST_F(DaemonTest, DuckLowersEveryChannelOfA51OutputKeepingTheBalance) {
    auto& pulse = hushtest::pulse();
    const auto module = pulse.loadModule(
        "module-null-sink",
        "sink_name=surround channels=6 channel_map=front-left,front-right,front-center,lfe,rear-left,rear-right");
    ASSERT_TRUE(module);
    ASSERT_EQ(pulse.pactl({"set-default-sink", "surround"}).status, 0);
    ASSERT_EQ(pulse.pactl({"set-sink-volume", "surround", "100%", "90%", "80%", "70%", "60%", "50%"}).status, 0);
    const auto before = surroundLevels();
    ASSERT_EQ(before.size(), 6u);
    auto duckedAll = [&](const std::vector<float>& now) {
        if (now.size() != 6) return false;
        for (std::size_t c = 0; c < 6; ++c)
            if (std::fabs(now[c] - before[c] * 0.3f) > 0.003f) return false;
        return true;
    };
    auto backAll = [&](const std::vector<float>& now) {
        if (now.size() != 6) return false;
        for (std::size_t c = 0; c < 6; ++c)
            if (std::fabs(now[c] - before[c]) > 0.003f) return false;
        return true;
    };
    {
        Daemon d(marker);
        EXPECT_EQ(d.request({{"cmd", "suppress"}, {"behavior", "duck"}})["applied"], "ducked");
        EXPECT_TRUE(duckedAll(surroundLevels()));
        const auto m = json::parse(hushtest::readFile(marker).value_or("{}"));
        ASSERT_EQ(m["devices"].size(), 1u);
        EXPECT_EQ(m["devices"][0]["previous"].size(), 6u);
        EXPECT_EQ(d.request({{"cmd", "restore"}})["restored"], json::array({"volume"}));
        EXPECT_TRUE(backAll(surroundLevels()));
        // Killed while ducked: the next start puts all six back.
        EXPECT_EQ(d.request({{"cmd", "suppress"}, {"behavior", "duck"}})["applied"], "ducked");
        d.proc->kill();
        d.proc->wait();
    }
    EXPECT_TRUE(duckedAll(surroundLevels()));
    {
        Daemon next(marker);
        next.request({{"cmd", "ping"}});
        EXPECT_TRUE(backAll(surroundLevels()));
    }
    pulse.pactl({"set-default-sink", "speakers"});
    pulse.unloadModule(*module);
}

TEST_F(DaemonTest, FilesOfOthersBesideTheMarkerSurvive) {
    const std::vector<std::string> others = {"notes.txt", "report.tmp.Ab12Cd", "duck.json.tmp", "duck.json.tmp.1234567",
                                             "other.json.tmp.Q1w2E3"};
    for (const auto& f : others) std::ofstream(dir.file(f)) << "not hushkeeper's";
    // Left by a writer of our marker that was killed before its rename.
    std::ofstream(dir.file("duck.json.tmp.Zz9Yy8")) << "{\"devices\":[";
    {
        Daemon d(marker);  // no marker to recover
        d.request({{"cmd", "ping"}});
        EXPECT_EQ(d.request({{"cmd", "suppress"}, {"behavior", "duck"}})["applied"], "ducked");
        d.proc->kill();
        d.proc->wait();
    }
    Daemon next(marker);  // a marker to recover
    next.request({{"cmd", "ping"}});
    EXPECT_TRUE(near(hushtest::sinkVolumes(), 0.8f));
    for (const auto& f : others) EXPECT_EQ(hushtest::readFile(dir.file(f)), "not hushkeeper's") << f;
    EXPECT_FALSE(std::filesystem::exists(dir.file("duck.json.tmp.Zz9Yy8")));
    EXPECT_FALSE(std::filesystem::exists(marker));
    EXPECT_EQ(entriesIn(dir.path()), others.size());
}

TEST_F(DaemonTest, AnAbsentDeviceStaysOwedAcrossSuppressionsAndIsRestoredWhenItReturns) {
    auto& pulse = hushtest::pulse();
    // The server remembers a device's level, so one that returns comes back as ducked as it left.
    const auto restoreModule = pulse.loadModule("module-device-restore", "");
    ASSERT_TRUE(restoreModule);
    auto usb = pulse.loadModule("module-null-sink", "sink_name=usb");
    ASSERT_TRUE(usb);
    hushtest::setSinkVolume(0.5f, "usb");
    ASSERT_EQ(pulse.pactl({"set-default-sink", "usb"}).status, 0);
    {
        Daemon d(marker);
        EXPECT_EQ(d.request({{"cmd", "suppress"}, {"behavior", "duck"}})["applied"], "ducked");
        EXPECT_TRUE(near(hushtest::sinkVolumes("usb"), 0.15f));
        d.proc->kill();
        d.proc->wait();
    }
    pulse.unloadModule(*usb);
    pulse.pactl({"set-default-sink", "speakers"});
    Daemon d(marker);
    EXPECT_EQ(d.request({{"cmd", "suppress"}, {"behavior", "duck"}})["applied"], "ducked");
    auto uids = [&] {
        std::vector<std::string> out;
        const auto m = json::parse(hushtest::readFile(marker).value_or("{}"), nullptr, false);
        if (m.is_object() && m.contains("devices"))
            for (const auto& e : m["devices"]) out.push_back(e["uid"]);
        std::sort(out.begin(), out.end());
        return out;
    };
    EXPECT_EQ(uids(), (std::vector<std::string>{"speakers", "usb"}));
    EXPECT_EQ(d.request({{"cmd", "restore"}})["restored"], json::array({"volume"}));
    EXPECT_EQ(uids(), std::vector<std::string>{"usb"});
    EXPECT_EQ(d.request({{"cmd", "suppress"}, {"behavior", "mute"}})["applied"], "muted");
    EXPECT_EQ(d.request({{"cmd", "restore"}})["restored"], json::array({"mute"}));
    EXPECT_EQ(uids(), std::vector<std::string>{"usb"});

    usb = pulse.loadModule("module-null-sink", "sink_name=usb");
    ASSERT_TRUE(usb);
    for (int i = 0; i < 250 && !near(hushtest::sinkVolumes("usb"), 0.5f); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(near(hushtest::sinkVolumes("usb"), 0.5f)) << d.proc->stderrText();
    EXPECT_TRUE(d.proc->waitForStderr("restored a volume left ducked by a previous session on usb"));
    for (int i = 0; i < 100 && std::filesystem::exists(marker); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(std::filesystem::exists(marker));
    pulse.unloadModule(*usb);
    pulse.unloadModule(*restoreModule);
}

TEST_F(DaemonTest, ADeafBusHoldsNeitherTheDaemonNorItsEnd) {
    DeafBus deaf;
    auto env = hushtest::childEnv();
    env["DBUS_SESSION_BUS_ADDRESS"] = deaf.address();
    {
        Daemon d(marker, {}, env);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(d.request({{"cmd", "ping"}})["ok"], true);
        const auto status = d.request({{"cmd", "status"}});
        EXPECT_EQ(status["ok"], true);
        EXPECT_TRUE(status["nowPlaying"].is_null());
        EXPECT_EQ(d.request({{"cmd", "suppress"}, {"behavior", "duck"}})["applied"], "ducked");
        EXPECT_EQ(d.request({{"cmd", "restore"}})["restored"], json::array({"volume"}));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
        d.proc->closeStdin();
        EXPECT_EQ(d.proc->wait(std::chrono::seconds(10)), 0);
    }
    // SIGTERM while it is still reaching the bus.
    const int seen = deaf.connectionsAccepted();
    Daemon d(marker, {}, env);
    for (int i = 0; i < 2500 && deaf.connectionsAccepted() == seen; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_GT(deaf.connectionsAccepted(), seen);
    const auto signalled = std::chrono::steady_clock::now();
    d.proc->signal(SIGTERM);
    EXPECT_EQ(d.proc->wait(std::chrono::seconds(5)), 0);
    // At once, not after the bus has been given up on (1.5 s).
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(1));
}

// Sends the request and kills the daemon once the sink is seen on its way between the two levels.
bool killWhileLevelsMove(Daemon& d, const json& request, float from, float to) {
    d.proc->writeLine(request.dump());
    const float lo = std::min(from, to) + 0.02f, hi = std::max(from, to) - 0.02f;
    bool caught = false;
    for (int i = 0; i < 300 && !caught; ++i) {
        const auto v = hushtest::sinkVolumes();
        caught = !v.empty() && v[0] > lo && v[0] < hi;
    }
    d.proc->kill();
    d.proc->wait();
    return caught;
}

TEST_F(DaemonTest, AKillWhileTheLevelsMoveIsRepairedAtTheNextStart) {
    for (const bool duringRestore : {false, true}) {
        bool caught = false;
        for (int attempt = 0; attempt < 5 && !caught; ++attempt) {
            hushtest::setSinkVolume(0.8f);
            Daemon d(marker);
            if (duringRestore) {
                ASSERT_EQ(d.request({{"cmd", "suppress"}, {"behavior", "duck"}})["applied"], "ducked");
                caught = killWhileLevelsMove(d, {{"cmd", "restore"}}, 0.24f, 0.8f);
            } else {
                d.request({{"cmd", "ping"}});
                caught = killWhileLevelsMove(d, {{"cmd", "suppress"}, {"behavior", "duck"}}, 0.8f, 0.24f);
            }
            if (!caught) continue;
            Daemon next(marker);
            next.request({{"cmd", "ping"}});
            EXPECT_TRUE(near(hushtest::sinkVolumes(), 0.8f))
                << (duringRestore ? "restore" : "duck") << " " << hushtest::sinkVolumes().at(0);
            EXPECT_FALSE(std::filesystem::exists(marker));
        }
        EXPECT_TRUE(caught) << "never saw the levels on their way";
    }
}

}  // namespace
