// Duck arithmetic, level tests, request parsing, the adapter runner and the now-playing stream.
#include "AudioSuppressor.hpp"
#include "Daemon.hpp"
#include "HushEnvironment.hpp"
#include "MediaRemoteAdapter.hpp"
#include "MediaSessionController.hpp"
#include "NowPlayingStream.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <thread>

using namespace hushkeeper;
using nlohmann::json;

namespace {

TEST(DuckLevels, DuckedLevelKeepsTheFloorAndNeverRaises) {
    const std::vector<std::pair<float, float>> cases = {{1.0f, 0.3f}, {0.5f, 0.15f}, {0.2f, 0.0625f},
                                                        {0.1f, 0.0625f}, {0.05f, 0.05f}, {0.0f, 0.0f}};
    for (const auto& [level, want] : cases) EXPECT_FLOAT_EQ(duckedLevel(level), want) << level;
}

TEST(DuckLevels, ReadBackAndRestoreOwed) {
    const LevelList target{{0, 0.15f}};
    EXPECT_TRUE(plausibleDuckReadback(LevelList{{0, 0.149f}}, target));
    EXPECT_TRUE(plausibleDuckReadback(LevelList{{0, 0.22f}}, target));
    EXPECT_FALSE(plausibleDuckReadback(LevelList{{0, 0.25f}}, target));
    EXPECT_FALSE(plausibleDuckReadback(LevelList{{1, 0.15f}}, target));
    EXPECT_FALSE(plausibleDuckReadback(std::nullopt, target));

    const std::vector<LevelList> ours{target, LevelList{{0, 0.149f}}};
    EXPECT_TRUE(duckRestoreOwed(LevelList{{0, 0.149f}}, ours, 3.0));
    EXPECT_FALSE(duckRestoreOwed(LevelList{{0, 0.25f}}, ours, 3.0));       // the user moved it
    EXPECT_TRUE(duckRestoreOwed(LevelList{{0, 0.25f}}, ours, 1.0));        // within the grace
    EXPECT_TRUE(duckRestoreOwed(LevelList{{1, 0.5f}, {2, 0.5f}}, ours, 3.0));  // layout changed
    EXPECT_TRUE(duckRestoreOwed(std::nullopt, ours, 3.0));
    EXPECT_TRUE(duckLevelIsOurs(LevelList{}, ours));
}

TEST(DaemonRequests, DuckFractionClampsAndFallsBack) {
    const std::vector<std::pair<json, float>> cases = {{2, 0.9f},      {0.01, 0.05f},  {0.05, 0.05f}, {0.5, 0.5f},
                                                       {"0.5", 0.3f},  {json(), 0.3f}, {true, 0.9f},  {false, 0.05f},
                                                       {1e300, 0.3f},  {json::object(), 0.3f}};
    for (const auto& [value, want] : cases) EXPECT_FLOAT_EQ(duckFraction(&value), want) << value.dump();
    EXPECT_FLOAT_EQ(duckFraction(nullptr), 0.3f);
}

TEST(AdapterRunner, ChildGroupIsStoppedAtTheLimitAndReadsAreBounded) {
    tavro::testsupport::TempDir dir;
    // A child that leaves a grandchild behind and never ends.
    const auto start = std::chrono::steady_clock::now();
    const auto r = runPerl({"-e", "$SIG{TERM}='IGNORE'; my $p = fork(); if (!$p) { sleep 60; exit 0 } "
                                  "open(my $f, '>', $ARGV[0]); print $f $p; close $f; sleep 60;",
                            dir.file("pid")},
                           0.5);
    EXPECT_TRUE(r.timedOut);
    EXPECT_FALSE(r.succeeded());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    const auto pidText = hushtest::readFile(dir.file("pid"));
    ASSERT_TRUE(pidText);
    const pid_t grandchild = std::stoi(*pidText);
    // Killed with its group (it may linger as a zombie of nobody's until reaped by init).
    bool gone = false;
    for (int i = 0; i < 100 && !gone; ++i) {
        std::ifstream stat("/proc/" + std::to_string(grandchild) + "/stat");
        std::string s;
        std::getline(stat, s);
        gone = s.empty() || s.find(") Z") != std::string::npos;
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(gone);

    const auto in = runPerl({"-e", "my $l = <STDIN>; print defined $l ? 'data' : 'eof';"}, 4.0);
    EXPECT_EQ(in.stdoutText, "eof");
    const auto big = runPerl({"-e", "print 'x' x 3000000; print STDERR 'done';"}, 4.0);
    EXPECT_TRUE(big.succeeded());
    EXPECT_EQ(big.stdoutText.size(), kAdapterOutputLimit);
    EXPECT_EQ(big.stderrText, "done");
    const auto status = runPerl({"-e", "exit 7"}, 4.0);
    EXPECT_EQ(status.exitCode, 7);
}

TEST(NowPlayingStreamTest, LinesAcrossReadsAndSettling) {
    NowPlayingStream stream(MediaRemoteAdapter{AdapterPaths::inDirectory("/nonexistent")});
    EXPECT_FALSE(stream.isLive());
    const std::string first = R"({"type":"data","payload":{}})" "\n";
    stream.consume(first.data(), first.size());
    EXPECT_FALSE(stream.isLive());  // an empty first payload must stand for a while
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(stream.isLive());
    EXPECT_FALSE(stream.current());
    const std::string split = R"({"type":"data","payload":{"bundleIdentifier":"a","playing":true}})" "\n"
                              R"({"type":"data","payload":null})" "\n" R"({"type":"data","payload":{"bundleIdentifier":"b",)";
    stream.consume(split.data(), split.size());
    ASSERT_TRUE(stream.current());
    EXPECT_EQ(stream.current()->bundleIdentifier, "a");  // the null payload is ignored, the half line waits
    const std::string rest = R"("processIdentifier":"7"}})" "\n";
    stream.consume(rest.data(), rest.size());
    EXPECT_EQ(stream.current()->bundleIdentifier, "b");
    EXPECT_FALSE(stream.current()->processIdentifier);
    EXPECT_FALSE(stream.current()->playing);
}

TEST(MediaSessionControllerTest, KeyFallbackOnlyWhileStillPlaying) {
    hushtest::useInThisProcess();
    const auto paths = AdapterPaths::inDirectory(TAVRO_BIN_DIR);
    {
        // A player that ignores pause: the key is tried once, then the pause counts as rejected.
        hushtest::Player stubborn("stubborn", {"--ignore-pause"});
        std::atomic<int> keys{0};
        MediaSessionController c(MediaRemoteAdapter{paths}, [&] { ++keys; });
        const auto out = c.pause();
        EXPECT_EQ(out.kind, PauseOutcome::Kind::rejected);
        EXPECT_EQ(keys, 1);
    }
    {
        // A player that pauses only after the first window: seen paused when looked at again, no key.
        hushtest::Player slow("slow", {"--pause-delay", "0.9"});
        std::atomic<int> keys{0};
        MediaSessionController c(MediaRemoteAdapter{paths}, [&] { ++keys; });
        c.startStream();
        for (int i = 0; i < 250 && !c.streamIsLive(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(c.streamIsLive());
        const auto out = c.pause();
        ASSERT_EQ(out.kind, PauseOutcome::Kind::paused);
        EXPECT_EQ(slow.calls(), std::vector<std::string>{"Pause"});
        // The pause may have been seen by the adapter read before the stream carried it, and resume
        // judges by the stream: wait until the stream shows each state before resuming on it.
        const auto streamShows = [&](bool playing) {
            for (int i = 0; i < 500; ++i) {
                const auto s = c.currentSession();
                if (s && s->bundleIdentifier == out.session->bundleIdentifier && s->playing == playing) return true;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            return false;
        };
        ASSERT_TRUE(streamShows(false));
        // resume: the app is running and paused, so play is sent and confirmed.
        const auto resumed = c.resume(*out.session);
        EXPECT_EQ(resumed.kind, ResumeOutcome::Kind::resumed) << resumed.reason;
        ASSERT_TRUE(streamShows(true));
        EXPECT_EQ(c.resume(*out.session).reason, "already-playing");
        EXPECT_EQ(slow.calls(), (std::vector<std::string>{"Pause", "Play"}));  // nothing sent the second time
        c.stopStream();
    }
}

}  // namespace

namespace {

TEST(DuckMarkerFile, MalformedEntriesAreLeftOut) {
    EXPECT_FALSE(parseDuckMarker("not json"));
    EXPECT_FALSE(parseDuckMarker(R"({"devices":{}})"));
    const auto m = parseDuckMarker(
        R"({"devices":[{"uid":"a","previous":[[1,0.5,3]],"ducked":[[1,0.15]]},)"
        R"({"uid":"b","previous":[],"ducked":[[1,0.15]]},{"uid":7,"previous":[[1,0.5]],"ducked":[[1,0.15]]},)"
        R"({"uid":"c","previous":[[1,0.5]],"ducked":[[1,0.15]]}],"muted":["d",3]})");
    ASSERT_TRUE(m);
    ASSERT_EQ(m->devices.size(), 1u);
    EXPECT_EQ(m->devices[0].uid, "c");
    EXPECT_EQ(m->devices[0].ducked, (LevelList{{1, 0.15f}}));  // the 32-bit value comes back exactly
    EXPECT_EQ(m->muted, std::vector<std::string>{"d"});
    // A scalar no 32-bit float holds is no level.
    const auto huge = parseDuckMarker(R"({"devices":[{"uid":"a","previous":[[1,1e39]],"ducked":[[1,0.15]]},)"
                                      R"({"uid":"b","previous":[[1,1.53]],"ducked":[[1,0.459]]}]})");
    ASSERT_TRUE(huge);
    ASSERT_EQ(huge->devices.size(), 1u);
    EXPECT_EQ(huge->devices[0].previous, (LevelList{{1, 1.53f}}));
}

// A "devices" array that holds anything but objects makes the file no marker: nothing of it is used.
TEST(DuckMarkerFile, ANonObjectDeviceEntryRejectsTheWholeFile) {
    const std::string good = R"({"uid":"c","previous":[[1,0.5]],"ducked":[[1,0.15]]})";
    ASSERT_TRUE(parseDuckMarker(R"({"devices":[)" + good + "]}"));
    for (const std::string other : {"3", "null", "\"c\"", "[]", "true", R"([["c"]])"}) {
        EXPECT_FALSE(parseDuckMarker(R"({"devices":[)" + good + "," + other + "]}")) << other;
        EXPECT_FALSE(parseDuckMarker(R"({"devices":[)" + other + "," + good + R"(],"muted":["d"]})")) << other;
    }
}

}  // namespace
