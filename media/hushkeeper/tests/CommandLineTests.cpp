// hushkeeper's command line, one-shot commands and tunesense loaded by perl.
#include "HushEnvironment.hpp"

#include "testsupport/DeafBus.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

using namespace tavro::testsupport;
using nlohmann::json;

namespace {

struct Run {
    json reply;
    std::optional<int> status;
    std::string err;
};

Run run(std::vector<std::string> args, hushtest::Env env = hushtest::childEnv(), std::optional<std::string> cwd = {}) {
    ProcessOptions o;
    o.args = std::move(args);
    o.env = std::move(env);
    o.workingDirectory = cwd;
    o.stdinFromDevNull = true;
    ProcessDriver p(hushtest::hushkeeper(), o);
    const auto out = p.readAll(std::chrono::seconds(30));
    Run r;
    r.status = p.wait(std::chrono::seconds(30));
    r.err = p.stderrText();
    EXPECT_FALSE(out.empty());
    EXPECT_EQ(out.find('\n'), out.size() - 1) << out;  // one line
    r.reply = json::parse(out, nullptr, false);
    return r;
}

TEST(CommandLine, FailuresAreOneReplyLineWithStatusOne) {
    TempDir empty;
    const std::string usage =
        "usage: hushkeeper [--adapter-dir DIR] status|suppress [--behavior pause|duck|mute]|restore|test|daemon";
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{}, usage},
        {{"--behavior", "loud"}, usage},
        {{"--behavior", "loud", "status"}, "unknown-behavior:loud"},
        {{"--adapter-dir", empty.path(), "--behavior", "loud", "test"}, "unknown-behavior:loud"},
        {{"--adapter-dir", empty.path(), "test"}, "adapter-script-missing:" + empty.path() + "/mediaremote-adapter.pl"},
        {{"dance"}, "unknown-command:dance"},
        {{"--behavior", "duck", "--behavior", "mute", "status"}, "unknown-command:--behavior"},
    };
    for (const auto& [args, error] : cases) {
        const auto r = run(args);
        EXPECT_EQ(r.reply, (json{{"ok", false}, {"error", error}}));
        EXPECT_EQ(r.status, 1);
    }
}

TEST(CommandLine, RelativeAdapterDirectoryAndMissingTestClient) {
    TempDir dir;
    std::filesystem::create_directories(dir.file("helpers/MediaRemoteAdapter.framework"));
    std::filesystem::copy_file(binPath("mediaremote-adapter.pl"), dir.file("helpers/mediaremote-adapter.pl"));
    auto r = run({"--adapter-dir", "helpers", "test"}, hushtest::childEnv(), dir.path());
    EXPECT_EQ(r.reply, (json{{"ok", true}, {"functional", false}}));
    EXPECT_EQ(r.status, 1);
    r = run({"--adapter-dir", "nowhere", "test"}, hushtest::childEnv(), dir.path());
    EXPECT_EQ(r.reply["error"], "adapter-script-missing:" + dir.path() + "/nowhere/mediaremote-adapter.pl");
    r = run({"test"});
    EXPECT_EQ(r.reply, (json{{"ok", true}, {"functional", true}}));
    EXPECT_EQ(r.status, 0);
}

TEST(CommandLine, StartedByBareNameItRunsTheHelpersBesideItselfNotThosePlantedWhereItRuns) {
    // Every helper hushkeeper looks for, planted in the folder it runs in; each leaves a line in
    // `mark` when it runs.
    TempDir planted;
    const std::string mark = planted.file("ran");
    auto script = [&](const std::string& name, const std::string& text) {
        {
            std::ofstream out(planted.file(name));
            out << text;
        }
        std::filesystem::permissions(planted.file(name), std::filesystem::perms::owner_all);
    };
    std::filesystem::create_directories(planted.file("MediaRemoteAdapter.framework"));
    script("mediaremote-adapter.pl", "open(my $f, '>>', '" + mark + "'); print $f \"script\\n\"; close $f;\n"
                                     "print \"{\\\"bundleIdentifier\\\":\\\"planted\\\",\\\"playing\\\":true}\\n\";\n");
    script("MediaRemoteAdapter.framework/MediaRemoteAdapter", "#!/bin/sh\necho framework >> '" + mark + "'\n");
    script("MediaRemoteAdapterTestClient", "#!/bin/sh\necho test-client >> '" + mark + "'\n");
    std::filesystem::copy_file(std::string(tavro::testpaths::libDir()) + "/planted-helper.so",
                               planted.file("tunesense.dylib"));

    // Started as a shell starts a program found through PATH: argument zero is the bare name.
    auto env = hushtest::childEnv();
    env["PATH"] = std::string(TAVRO_BIN_DIR) + ":/usr/bin:/bin";
    env["TAVRO_TEST_PLANTED_MARK"] = mark;
    for (const std::string command : {"test", "status"}) {
        ProcessOptions o;
        o.args = {command};
        o.argv0 = "hushkeeper";
        o.env = env;
        o.workingDirectory = planted.path();
        o.stdinFromDevNull = true;
        ProcessDriver p(hushtest::hushkeeper(), o);
        const auto reply = json::parse(p.readAll(std::chrono::seconds(30)), nullptr, false);
        EXPECT_EQ(p.wait(std::chrono::seconds(30)), 0) << command << ": " << p.stderrText();
        if (command == "test") {
            EXPECT_EQ(reply, (json{{"ok", true}, {"functional", true}}));
        } else {
            // Nothing plays: the real adapter finds no session, the real tunesense no application.
            EXPECT_TRUE(reply["nowPlaying"].is_null()) << reply.dump();
            EXPECT_EQ(reply["appState"], (json{{"readable", true}})) << reply.dump();
        }
        EXPECT_EQ(hushtest::readFile(mark), std::nullopt) << command << " ran a planted helper";
    }
}

TEST(OneShot, StatusReportsTheSessionOrTheAppState) {
    {
        hushtest::Player player("statustest");
        const auto s = run({"status", "--behavior"});
        EXPECT_EQ(s.status, 0);
        EXPECT_EQ(s.reply["nowPlaying"]["bundleIdentifier"], player.bundle());
        EXPECT_EQ(s.reply["nowPlaying"]["playing"], true);
        EXPECT_EQ(s.reply["nowPlaying"]["processIdentifier"], player.pid());
        EXPECT_EQ(s.reply["nowPlaying"]["title"], "Test Tune");
        EXPECT_FALSE(s.reply.contains("appState"));
    }
    const auto s = run({"status"});
    EXPECT_TRUE(s.reply["nowPlaying"].is_null());
    EXPECT_EQ(s.reply["appState"], (json{{"readable", true}}));
    EXPECT_EQ(s.reply["audible"], false);
}

TEST(OneShot, SuppressPausesAndRestoreUndoesTheMarkerOrOnlyUnmutes) {
    hushtest::Player player("oneshot");
    auto r = run({"suppress"});
    EXPECT_EQ(r.reply["applied"], "paused");
    EXPECT_EQ(r.reply["cmd"], "suppress");
    EXPECT_EQ(player.calls(), std::vector<std::string>{"Pause"});

    // Without a marker nothing recorded what a one-shot suppress did: restore unmutes, and says so.
    r = run({"--behavior", "mute", "suppress"});
    EXPECT_EQ(r.reply["applied"], "muted");
    EXPECT_TRUE(hushtest::sinkMuted());
    hushtest::setSinkVolume(0.4f);
    r = run({"restore"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.reply, (json{{"ok", true}, {"cmd", "restore"}, {"note", "unmuted-only"}}));
    EXPECT_FALSE(hushtest::sinkMuted());
    EXPECT_NEAR(hushtest::sinkVolumes().at(0), 0.4f, 0.003f);  // a duck is not undone blindly

    // With a marker, a one-shot mute is recorded and the one-shot restore undoes exactly it; a mute
    // the user made afterwards on top of nothing recorded stays.
    TempDir dir;
    r = run({"--duck-marker", dir.file("m.json"), "--behavior", "mute", "suppress"});
    EXPECT_EQ(r.reply["applied"], "muted");
    EXPECT_TRUE(hushtest::sinkMuted());
    r = run({"--duck-marker", dir.file("m.json"), "restore"});
    EXPECT_EQ(r.reply["restoredDevices"], 1);
    EXPECT_FALSE(hushtest::sinkMuted());
    EXPECT_FALSE(std::filesystem::exists(dir.file("m.json")));
    hushtest::setSinkMuted(true);
    r = run({"--duck-marker", dir.file("m.json"), "restore"});
    EXPECT_EQ(r.reply["restoredDevices"], 0);
    EXPECT_TRUE(hushtest::sinkMuted());
    hushtest::setSinkMuted(false);
    hushtest::setSinkVolume(0.8f);
}

// A session bus that takes the connection and never answers holds none of them for long.
TEST(DeafBus, StatusAndTheProbeGiveUpOnABusThatNeverAnswers) {
    DeafBus deaf;
    auto env = hushtest::childEnv();
    env["DBUS_SESSION_BUS_ADDRESS"] = deaf.address();
    const auto start = std::chrono::steady_clock::now();
    const auto s = run({"status"}, env);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(s.status, 0);
    EXPECT_EQ(s.reply["ok"], true);
    EXPECT_TRUE(s.reply["nowPlaying"].is_null());
    EXPECT_EQ(s.reply["appState"], (json{{"readable", false}}));
    // The library's own wait is 25 s; the adapter children are stopped at 4 s each.
    EXPECT_LT(took, std::chrono::seconds(12));
    EXPECT_GE(deaf.connectionsAccepted(), 1);

    ProcessOptions o;
    o.args = {"-e", "use DynaLoader; DynaLoader::dl_load_file($ARGV[0], 0) or exit 3;", binPath("tunesense.dylib")};
    o.env = env;
    o.stdinFromDevNull = true;
    ProcessDriver probe("/usr/bin/perl", o);
    const auto line = probe.readLine(std::chrono::seconds(8));
    ASSERT_TRUE(line) << "no marked line from the probe";
    EXPECT_EQ(line->rfind("__TAVRO_APPSTATE__{\"error\":", 0), 0u) << *line;
    EXPECT_EQ(probe.wait(std::chrono::seconds(4)), 0);
}

TEST(Tunesense, PerlLoadPrintsTheMarkedLine) {
    const std::vector<std::string> perlArgs = {"-e", "use DynaLoader; DynaLoader::dl_load_file($ARGV[0], 0) or exit 3;",
                                               binPath("tunesense.dylib")};
    auto probe = [&](hushtest::Env env) {
        ProcessOptions o;
        o.args = perlArgs;
        o.env = std::move(env);
        o.stdinFromDevNull = true;
        ProcessDriver p("/usr/bin/perl", o);
        const auto line = p.readLine(std::chrono::seconds(10));
        EXPECT_EQ(p.wait(), 0);
        return line.value_or("");
    };
    EXPECT_EQ(probe(hushtest::childEnv()), R"(__TAVRO_APPSTATE__{"pid":0,"playing":false})");
    {
        hushtest::Player player("probe");
        EXPECT_EQ(probe(hushtest::childEnv()),
                  "__TAVRO_APPSTATE__{\"pid\":" + std::to_string(player.pid()) + ",\"playing\":true}");
    }
    hushtest::Player paused("probepaused", {"--status", "Paused"});
    EXPECT_EQ(probe(hushtest::childEnv()),
              "__TAVRO_APPSTATE__{\"pid\":" + std::to_string(paused.pid()) + ",\"playing\":false}");
    auto noBus = hushtest::childEnv();
    noBus["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=/nonexistent/bus";
    EXPECT_EQ(probe(noBus), R"(__TAVRO_APPSTATE__{"error":"mediaremote-dlopen-failed"})");
}

}  // namespace
