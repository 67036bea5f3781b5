// loopgrab: the capture decisions stepped on a virtual clock, and the real program recording what a
// test client plays into the private audio server's output.
#include "KillRecording.hpp"
#include "policy.hpp"

#include "testsupport/AudioFixtures.hpp"
#include "testsupport/Orphan.hpp"
#include "testsupport/ProcessDriver.hpp"
#include "testsupport/PulseServer.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <sys/wait.h>
#include <thread>

using namespace std::chrono_literals;
using namespace tavro::testsupport;
using nlohmann::json;

namespace {

std::vector<std::uint8_t> bytesOf(const std::vector<float>& v) {
    std::vector<std::uint8_t> b(v.size() * 4);
    std::memcpy(b.data(), v.data(), b.size());
    return b;
}

}  // namespace

TEST(Mixing, MonoFromInterleavedAndPlanarBuffers) {
    auto stereo = loopgrab::mixToMono({bytesOf({0.5f, 0.25f, -1.0f, 1.0f})}, 2);
    ASSERT_TRUE(stereo);
    EXPECT_EQ(*stereo, (std::vector<float>{0.375f, 0.0f}));
    // The shorter second channel is left out and the first is not scaled.
    auto planar = loopgrab::mixToMono({bytesOf({0.2f, 0.4f}), bytesOf({1.0f})}, 2);
    ASSERT_TRUE(planar);
    EXPECT_EQ(*planar, (std::vector<float>{0.2f, 0.4f}));
    auto both = loopgrab::mixToMono({bytesOf({0.2f, 0.4f}), bytesOf({0.6f, 0.0f})}, 2);
    ASSERT_TRUE(both);
    EXPECT_FLOAT_EQ((*both)[0], 0.4f);
    EXPECT_FLOAT_EQ((*both)[1], 0.2f);
    EXPECT_FALSE(loopgrab::mixToMono({{}, bytesOf({0.6f})}, 2));
    EXPECT_TRUE(loopgrab::mixToMono({bytesOf({0.5f})}, 2)->empty());
}

TEST(SilenceWatchdog, RebuildsAfterTheGraceThenGivesUp) {
    using A = loopgrab::SilenceWatchdog::Action;
    loopgrab::SilenceWatchdog w;
    std::vector<A> seen;
    // One probe per second, someone else playing all along, only silence arriving.
    for (int second = 1; second <= 16; ++second) seen.push_back(w.probe(false, true));
    const std::vector<A> expected{A::None, A::None, A::None, A::Rebuild, A::None, A::None, A::None, A::Rebuild,
                                  A::None, A::None, A::None, A::Rebuild, A::None, A::None, A::None, A::GiveUp};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(w.silentRecoveries(), 4);
}

TEST(SilenceWatchdog, NobodyPlayingResetsAndSoundCancels) {
    using A = loopgrab::SilenceWatchdog::Action;
    loopgrab::SilenceWatchdog w;
    EXPECT_EQ(w.probe(false, true), A::None);
    EXPECT_EQ(w.probe(false, true), A::None);
    EXPECT_EQ(w.probe(false, true), A::None);
    EXPECT_EQ(w.probe(false, std::nullopt), A::None);  // cannot tell: counts as nobody
    EXPECT_EQ(w.silentSeconds(), 0);
    EXPECT_EQ(w.probe(false, false), A::None);
    EXPECT_EQ(w.probe(true, true), A::Cancel);
    EXPECT_EQ(w.silentRecoveries(), 0);
}

TEST(RestartLimit, FiveInARowThenTheCountStartsAgainAfterAMinute) {
    loopgrab::RestartLimit limit;
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 1; i <= 5; ++i) EXPECT_EQ(limit.next(t0 + i * 1s, t0 + (i - 1) * 1s), i);
    EXPECT_EQ(limit.next(t0 + 6s, t0 + 5s), std::nullopt);
    loopgrab::RestartLimit later;
    EXPECT_EQ(later.next(t0 + 1s, t0), 1);
    EXPECT_EQ(later.next(t0 + 100s, t0 + 1s), 1);
}

namespace {

// A virtual scheduler: blocks run when the test advances time or releases them.
struct VirtualShutdown {
    std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> timers;
    std::vector<std::function<void()>> detached;
    std::vector<std::string> log;
    std::vector<int> exits;
    int stops = 0;
    std::unique_ptr<loopgrab::OrderlyShutdown> shutdown;

    VirtualShutdown() {
        shutdown = std::make_unique<loopgrab::OrderlyShutdown>(loopgrab::OrderlyShutdown::Hooks{
            .stopCapture = [this] { ++stops; },
            .log = [this](const std::string& l) { log.push_back(l); },
            .exit = [this](int s) { exits.push_back(s); },
            .after = [this](std::chrono::milliseconds d, std::function<void()> b) { timers.emplace_back(d, std::move(b)); },
            .detach = [this](std::function<void()> b) { detached.push_back(std::move(b)); },
        });
    }
    void advanceTo(std::chrono::milliseconds t) {
        for (auto& [due, block] : timers) {
            if (block && due <= t) std::exchange(block, nullptr)();
        }
    }
};

}  // namespace

TEST(OrderlyShutdown, StopsOnceAndExitsZero) {
    VirtualShutdown v;
    v.shutdown->begin("stop requested");
    v.shutdown->begin("SIGTERM");
    ASSERT_EQ(v.detached.size(), 1u);
    ASSERT_EQ(v.timers.size(), 1u);
    EXPECT_EQ(v.timers[0].first, 5000ms);
    v.detached[0]();
    EXPECT_EQ(v.stops, 1);
    EXPECT_EQ(v.log, (std::vector<std::string>{"capture stopped (stop requested)"}));
    v.advanceTo(5000ms);  // the deadline passing afterwards exits no second time
    EXPECT_EQ(v.exits, (std::vector<int>{0}));
}

TEST(OrderlyShutdown, DeadlineCutsOffAHangingStop) {
    VirtualShutdown v;
    v.shutdown->begin("stdin closed");
    v.advanceTo(4999ms);
    EXPECT_TRUE(v.exits.empty());
    v.advanceTo(5000ms);
    EXPECT_EQ(v.log, (std::vector<std::string>{"capture did not stop within 5.0s (stdin closed) — exiting anyway"}));
    EXPECT_EQ(v.exits, (std::vector<int>{0}));
}

// ---------------------------------------------------------------------------------------------------

namespace {

struct Timed {
    double t;
    std::vector<std::int16_t> samples;
};

class LoopgrabPulse : public ::testing::Test {
protected:
    void SetUp() override { server = std::make_unique<PulseServer>(); }
    void TearDown() override { stopPlayer(); }

    ProcessOptions options() {
        return ProcessOptions{.args = {}, .env = server->clientEnv(), .workingDirectory = {}, .stdinFromDevNull = false};
    }
    // Plays a steady 1 kHz tone into the default output until stopped.
    void play() {
        player = std::make_unique<ProcessDriver>(
            "/bin/sh", ProcessOptions{.args = {"-c", "sox -q -n -t raw -r 48000 -e float -b 32 -c 1 - synth 30 sine 1000 vol 0.5 | "
                                                     "pacat --raw --format=float32le --rate=48000 --channels=1 --latency-msec=250"},
                                      .env = server->clientEnv(), .workingDirectory = {}, .stdinFromDevNull = true});
    }
    void stopPlayer() {
        if (player) {
            player->kill();
            player.reset();
        }
    }
    std::optional<json> nextEvent(ProcessDriver& p, std::chrono::milliseconds timeout = 8000ms) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            auto f = p.readFrame(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
            if (!f) break;
            if (f->type == 3) {
                Timed t{};
                std::memcpy(&t.t, f->payload.data(), 8);
                for (std::size_t i = 8; i + 1 < f->payload.size(); i += 2) {
                    t.samples.push_back(static_cast<std::int16_t>(f->payload[i] | (f->payload[i + 1] << 8)));
                }
                audio.push_back(std::move(t));
                continue;
            }
            EXPECT_EQ(f->type, 1);
            return json::parse(f->text());
        }
        return std::nullopt;
    }
    // True once some stream plays into the server uncorked (as `pactl list sink-inputs` reports it).
    bool waitForRunningPlayback(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        do {
            if (server->pactl({"list", "sink-inputs"}).out.find("Corked: no") != std::string::npos) return true;
            std::this_thread::sleep_for(50ms);
        } while (std::chrono::steady_clock::now() < deadline);
        return false;
    }
    std::size_t collect(ProcessDriver& p, std::size_t samples, std::chrono::milliseconds timeout = 8000ms) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        std::size_t n = 0;
        while (n < samples && std::chrono::steady_clock::now() < deadline) {
            const auto before = audio.size();
            if (auto e = nextEvent(p, 200ms)) events.push_back(*e);
            for (std::size_t i = before; i < audio.size(); ++i) n += audio[i].samples.size();
        }
        return n;
    }

    std::unique_ptr<PulseServer> server;
    std::unique_ptr<ProcessDriver> player;
    std::vector<Timed> audio;
    std::vector<json> events;
};

}  // namespace

TEST_F(LoopgrabPulse, CapturesWhatIsPlayedAsTimedFramesAndStopsOnRequest) {
    play();
    ProcessDriver p(binPath("loopgrab"), options());
    ASSERT_TRUE(p.writeLine(R"({"command":"start-loopback"})"));
    ASSERT_TRUE(p.writeLine(R"({"command":"start-loopback"})"));
    auto config = nextEvent(p);
    ASSERT_TRUE(config) << p.stderrText();
    EXPECT_EQ(*config, json::parse(R"j({"type":"audio-config","output_sample_rate":48000,"channels":1})j"));
    EXPECT_TRUE(audio.empty()) << "audio before the configuration";
    ASSERT_GE(collect(p, 48000), 48000u) << p.stderrText();
    std::vector<std::int16_t> all;
    for (const auto& f : audio) all.insert(all.end(), f.samples.begin(), f.samples.end());
    // Skip the start, where the player may still be filling up.
    std::vector<std::int16_t> tail(all.end() - 24000, all.end());
    EXPECT_NEAR(zeroCrossingHz(tail, 48000), 1000.0, 5.0);
    const double now = std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
    EXPECT_LT(audio.back().t, now);
    EXPECT_GT(audio.back().t, now - 3000);
    for (const auto& e : events) EXPECT_NE(e["type"], "audio-config");

    ASSERT_TRUE(p.writeLine(R"({"command":"stop-loopback"})"));
    EXPECT_EQ(p.wait(6000ms), 0);
    const std::string err = p.stderrText();
    EXPECT_NE(err.find("[loopgrab] first audio buffer: rate=48000.0 bits=32 ch=1 flags=9\n"), std::string::npos) << err;
    EXPECT_NE(err.find("[loopgrab] capture started (48000 Hz mono)\n"), std::string::npos);
    EXPECT_NE(err.find("[loopgrab] capture stopped (stop requested)\n"), std::string::npos);
}

TEST_F(LoopgrabPulse, EveryOrderlyEndExitsZero) {
    {
        ProcessDriver p(binPath("loopgrab"), options());
        ASSERT_TRUE(p.writeLine(R"({"command":"stop-loopback"})"));
        EXPECT_EQ(p.wait(6000ms), 0);
        EXPECT_EQ(p.stderrText(), "[loopgrab] capture stopped (stop requested)\n");
    }
    {
        // A command line over 1 MiB is dropped with one note; the next line is read.
        ProcessDriver p(binPath("loopgrab"), options());
        ASSERT_TRUE(p.writeLine(R"({"command":"stop-loopback"})" + std::string((1 << 20) + 1, ' ')));
        ASSERT_TRUE(p.waitForStderr("dropped", 5000ms));
        EXPECT_TRUE(p.running());
        ASSERT_TRUE(p.writeLine(R"({"command":"stop-loopback"})"));
        EXPECT_EQ(p.wait(6000ms), 0);
        EXPECT_EQ(p.stderrText(), "[loopgrab] dropped an input line longer than 1048576 bytes\n"
                                  "[loopgrab] capture stopped (stop requested)\n");
    }
    {
        // A command nested past the shared reader's bound is refused before parsing, with a note.
        ProcessDriver p(binPath("loopgrab"), options());
        ASSERT_TRUE(p.writeLine(std::string(200, '[') + R"({"command":"stop-loopback"})" + std::string(200, ']')));
        ASSERT_TRUE(p.waitForStderr("ignored", 5000ms));
        EXPECT_TRUE(p.running());
        ASSERT_TRUE(p.writeLine(R"({"command":"stop-loopback"})"));
        EXPECT_EQ(p.wait(6000ms), 0);
        EXPECT_EQ(p.stderrText(), "[loopgrab] ignored a command nested more than 128 levels deep\n"
                                  "[loopgrab] capture stopped (stop requested)\n");
    }
    {
        ProcessDriver p(binPath("loopgrab"), options());
        ASSERT_TRUE(p.writeLine(R"({"command":"start-loopback"})"));
        ASSERT_TRUE(nextEvent(p));
        p.closeStdin();
        EXPECT_EQ(p.wait(6000ms), 0);
        EXPECT_NE(p.stderrText().find("capture stopped (stdin closed)"), std::string::npos);
    }
    {
        ProcessDriver p(binPath("loopgrab"), options());
        ASSERT_TRUE(p.writeLine(R"({"command":"start-loopback"})"));
        ASSERT_TRUE(nextEvent(p));
        p.signal(SIGTERM);
        EXPECT_EQ(p.wait(6000ms), 0);
        EXPECT_NE(p.stderrText().find("capture stopped (SIGTERM)"), std::string::npos);
    }
    {
        Orphanable o(binPath("loopgrab"), options());
        ASSERT_TRUE(o.shell().writeLine(R"({"command":"start-loopback"})"));
        ASSERT_TRUE(o.shell().readFrame(8000ms));
        o.orphan();
        EXPECT_EQ(o.waitProgram(6000ms), 0);
    }
}

TEST_F(LoopgrabPulse, StopsWhenTheHostStopsReading) {
    play();
    // A reader that takes 200 bytes and goes away: the next frame write fails.
    auto opts = options();
    opts.args = {"-c", "(echo '{\"command\":\"start-loopback\"}'; sleep 20) | (\"$0\"; echo \"status=$?\" >&2) | head -c 200 >/dev/null",
                 binPath("loopgrab")};
    ProcessDriver p("/bin/sh", opts);
    ASSERT_TRUE(p.waitForStderr("status=", 8000ms)) << p.stderrText();
    const std::string err = p.stderrText();
    EXPECT_NE(err.find("[loopgrab] capture stopped (stdout closed)\n"), std::string::npos) << err;
    EXPECT_NE(err.find("status=0"), std::string::npos) << err;
    p.kill();
}

TEST_F(LoopgrabPulse, SilentCaptureWhileOthersPlayIsRebuiltThenReported) {
    // Another process plays, but only zeros reach the monitor.
    player = std::make_unique<ProcessDriver>(
        "/bin/sh", ProcessOptions{.args = {"-c", "exec pacat --raw --format=float32le --rate=48000 --channels=1 < /dev/zero"},
                                  .env = server->clientEnv(), .workingDirectory = {}, .stdinFromDevNull = true});
    // The watchdog only counts seconds in which someone else plays: start once the player's stream runs,
    // or a slow start on a busy machine eats into the wait below.
    ASSERT_TRUE(waitForRunningPlayback(10000ms)) << server->pactl({"list", "sink-inputs"}).out;
    ProcessDriver p(binPath("loopgrab"), options());
    ASSERT_TRUE(p.writeLine(R"({"command":"start-loopback"})"));
    ASSERT_TRUE(nextEvent(p));
    // Three rebuilds and the verdict take 16 probes of a second each; the rest is slack for a loaded machine.
    auto silent = nextEvent(p, 60000ms);
    ASSERT_TRUE(silent) << p.stderrText();
    EXPECT_EQ(*silent, json::parse(R"j({"type":"loopback-silent","message":"loopgrab attached but received only silence"})j"));
    // The log line goes out before the event, but on another pipe: the event can be read first.
    EXPECT_TRUE(p.waitForStderr("still silent after 3 rebuilds — giving up on this path", 5000ms)) << p.stderrText();
    const std::string err = p.stderrText();
    for (int n = 1; n <= 3; ++n) {
        EXPECT_NE(err.find("capture is silent while other processes render output — rebuilding stream (attempt " +
                           std::to_string(n) + "/3)"),
                  std::string::npos)
            << err;
    }
    EXPECT_EQ(err.find("attempt 4/3"), std::string::npos);
    EXPECT_NE(err.find("still silent after 3 rebuilds — giving up on this path"), std::string::npos);
    // The capture runs on.
    const auto before = audio.size();
    collect(p, 4800, 8000ms);
    EXPECT_GT(audio.size(), before);
}

TEST_F(LoopgrabPulse, ARecordingEndedFromOutsideIsAUserStop) {
    ProcessDriver p(binPath("loopgrab"), options());
    ASSERT_TRUE(p.writeLine(R"({"command":"start-loopback"})"));
    ASSERT_TRUE(nextEvent(p));
    const std::string outputs = server->pactl({"list", "short", "source-outputs"}).out;
    ASSERT_FALSE(outputs.empty());
    server->useInThisProcess();  // this process's client keeps its cookie in the server's home, not ours
    ASSERT_TRUE(loopgrab::test::killRecording(server->serverAddress(),
                                              static_cast<std::uint32_t>(std::stoul(outputs.substr(0, outputs.find('\t'))))));
    auto e = nextEvent(p);
    ASSERT_TRUE(e) << p.stderrText();
    EXPECT_EQ(*e, json::parse(R"j({"type":"loopback-user-stopped","message":"loopgrab stopped by the user"})j"));
    EXPECT_EQ(p.wait(6000ms), 0);
    const std::string err = p.stderrText();
    EXPECT_NE(err.find("[loopgrab] stream stopped by the user (Stop Sharing) — exiting without restart\n"), std::string::npos);
    EXPECT_NE(err.find("[loopgrab] capture stopped (stopped by the user)\n"), std::string::npos) << err;
}

TEST_F(LoopgrabPulse, ALostOutputIsFollowedByAnInProcessRestart) {
    ASSERT_TRUE(server->loadModule("module-null-sink", "sink_name=backup"));
    ProcessDriver p(binPath("loopgrab"), options());
    ASSERT_TRUE(p.writeLine(R"({"command":"start-loopback"})"));
    ASSERT_TRUE(nextEvent(p));
    const std::string modules = server->pactl({"list", "short", "modules"}).out;
    const auto line = modules.rfind('\n', modules.find("sink_name=speakers"));
    const auto start = line == std::string::npos ? 0 : line + 1;
    ASSERT_TRUE(server->unloadModule(static_cast<std::uint32_t>(std::stoul(modules.substr(start, modules.find('\t', start) - start)))));
    ASSERT_TRUE(p.waitForStderr("[loopgrab] stream restarted\n", 5000ms)) << p.stderrText();
    EXPECT_NE(p.stderrText().find("— restarting in-process (attempt 1/5)"), std::string::npos);
    EXPECT_NE(server->pactl({"list", "short", "source-outputs"}).out.find("\t"), std::string::npos);
    ASSERT_TRUE(p.writeLine(R"({"command":"stop-loopback"})"));
    EXPECT_EQ(p.wait(6000ms), 0);
}

TEST(LoopgrabNoServer, AFailedFirstStartIsALoopbackError) {
    TempDir dir;
    ProcessDriver p(binPath("loopgrab"), ProcessOptions{.args = {},
                                                        .env = {{"PULSE_SERVER", "unix:" + dir.file("none")},
                                                                {"XDG_RUNTIME_DIR", dir.path()}, {"HOME", dir.path()}},
                                                        .workingDirectory = {}, .stdinFromDevNull = false});
    ASSERT_TRUE(p.writeLine(R"({"command":"start-loopback"})"));
    auto f = p.readFrame(8000ms);
    ASSERT_TRUE(f);
    const auto e = json::parse(f->text());
    EXPECT_EQ(e["type"], "loopback-error");
    EXPECT_EQ(e["message"].get<std::string>().rfind("failed to start capture: ", 0), 0u) << e.dump();
    EXPECT_EQ(p.wait(5000ms), 1);
    EXPECT_EQ(p.stderrText().rfind("[loopgrab] error: failed to start capture: ", 0), 0u) << p.stderrText();
}
