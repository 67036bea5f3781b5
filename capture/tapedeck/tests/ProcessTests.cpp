// The real tapedeck program driven over its pipes, recording from a PulseAudio server the test starts.
#include "testsupport/AudioFixtures.hpp"
#include "testsupport/ProcessDriver.hpp"
#include "testsupport/PulseServer.hpp"
#include "testsupport/Sanitizers.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iostream>

using namespace tavro::testsupport;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

double peak(const std::vector<std::int16_t>& s) {
    int p = 0;
    for (auto v : s) p = std::max(p, std::abs(static_cast<int>(v)));
    return p / 32767.0;
}

class Tapedeck {
public:
    explicit Tapedeck(std::map<std::string, std::optional<std::string>> env)
        : proc_(binPath("tapedeck"),
                ProcessOptions{.args = {}, .env = std::move(env), .workingDirectory = {}, .stdinFromDevNull = false}) {}

    void send(const std::string& line) { ASSERT_TRUE(proc_.writeLine(line)); }

    // Next event frame, collecting audio samples on the way; nullopt on timeout or end of output.
    std::optional<json> nextEvent(std::chrono::milliseconds timeout = 5000ms) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            auto f = proc_.readFrame(left);
            if (!f) {
                std::cerr << "tapedeck gave no frame (status " << proc_.wait(100ms).value_or(-1) << "); its stderr:\n"
                          << proc_.stderrText() << "\n";
                return std::nullopt;
            }
            if (f->type == 2) {
                for (std::size_t i = 0; i + 1 < f->payload.size(); i += 2) {
                    audio.push_back(static_cast<std::int16_t>(f->payload[i] | (f->payload[i + 1] << 8)));
                }
                ++audioFrames;
                continue;
            }
            EXPECT_EQ(f->type, 1);
            lastText = f->text();
            return json::parse(lastText);
        }
    }

    // Skips events until one of this type; the skipped types are kept in `seen`.
    std::optional<json> until(const std::string& type, std::chrono::milliseconds timeout = 5000ms) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            auto e = nextEvent(
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
            if (!e) return std::nullopt;
            seen.push_back((*e)["type"]);
            if ((*e)["type"] == type) return e;
        }
        return std::nullopt;
    }

    // Collects at least n audio samples (at 16 kHz) that arrive from now on.
    std::vector<std::int16_t> collect(std::size_t n, std::chrono::milliseconds timeout = 5000ms) {
        audio.clear();
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (audio.size() < n && std::chrono::steady_clock::now() < deadline) {
            auto f = proc_.readFrame(100ms);
            if (!f) continue;
            if (f->type == 2) {
                for (std::size_t i = 0; i + 1 < f->payload.size(); i += 2) {
                    audio.push_back(static_cast<std::int16_t>(f->payload[i] | (f->payload[i + 1] << 8)));
                }
            } else {
                seen.push_back(json::parse(f->text())["type"]);
            }
        }
        return audio;
    }

    ProcessDriver& proc() { return proc_; }

    std::vector<std::int16_t> audio;
    std::size_t audioFrames = 0;
    std::vector<std::string> seen;
    std::string lastText;

private:
    ProcessDriver proc_;
};

std::size_t occurrences(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (auto p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1)) ++n;
    return n;
}

class TapedeckPulse : public ::testing::Test {
protected:
    void SetUp() override { server_ = std::make_unique<PulseServer>(); }
    std::unique_ptr<PulseServer> server_;
};

}  // namespace

TEST_F(TapedeckPulse, RecordsTheMicrophoneAndDrainsOnStop) {
    Tapedeck t(server_->clientEnv());
    t.send(R"({"command":"start"})");
    ASSERT_TRUE(t.nextEvent());
    EXPECT_EQ(t.lastText,
              R"({"type":"audio-config","input_sample_rate":16000,"output_sample_rate":16000,"channels":1})");
    auto samples = t.collect(8000);
    ASSERT_GE(samples.size(), 8000u);
    EXPECT_NEAR(zeroCrossingHz(samples, 16000), 440.0, 2.0);
    EXPECT_GT(peak(samples), 0.1);

    t.send(R"({"command":"stop"})");
    t.send(R"({"command":"list-devices"})");
    auto drained = t.until("drain-complete");
    ASSERT_TRUE(drained);
    EXPECT_EQ(t.seen, (std::vector<std::string>{"drain-complete"}));
    // Nothing of the stopped capture after its drain: the reply comes next.
    auto list = t.nextEvent();
    ASSERT_TRUE(list);
    EXPECT_EQ((*list)["type"], "device-list");
    EXPECT_EQ((*list)["devices"], json::array({PulseServer::kMicDescription}));  // no monitors of outputs

    t.proc().closeStdin();
    EXPECT_EQ(t.proc().wait(3000ms), 0);
    const auto err = t.proc().stderrText();
    EXPECT_NE(err.find("[tapedeck] CoreAudio warmup in "), std::string::npos);
    EXPECT_NE(err.find("[tapedeck] start: live with audio in "), std::string::npos);
}

TEST_F(TapedeckPulse, RankedNamesChooseTheDeviceAndFallBack) {
    ToneSource usb(*server_, {.name = "usb",
                              .description = "USB Mic",
                              .rate = 48000,
                              .channels = 1,
                              .format = "float32le",
                              .frequency = 1000,
                              .amplitude = 0.5,
                              .toneChannel = -1});
    Tapedeck t(server_->clientEnv());
    t.send(R"({"command":"start","device_name":"Missing","device_names":["USB Mic","Sine source at 440 Hz"]})");
    auto config = t.nextEvent();
    ASSERT_TRUE(config);
    EXPECT_EQ((*config)["input_sample_rate"], 48000);
    auto samples = t.collect(8000);
    std::vector<std::int16_t> steady(samples.begin() + std::min<std::size_t>(samples.size(), 1000), samples.end());
    EXPECT_NEAR(zeroCrossingHz(steady, 16000), 1000.0, 3.0);
    EXPECT_NEAR(peak(steady), 0.5, 0.05);
    EXPECT_TRUE(
        t.proc().waitForStderr("[tapedeck] Device 'Missing' unavailable; using rank-1 fallback 'USB Mic'", 1000ms));

    // Letter case matters: the default device is used instead, after the old capture drained.
    t.send(R"({"command":"start","device_names":["usb mic"]})");
    t.seen.clear();
    auto next = t.until("audio-config");
    ASSERT_TRUE(next);
    EXPECT_EQ(t.seen, (std::vector<std::string>{"drain-complete", "audio-config"}));
    EXPECT_EQ((*next)["input_sample_rate"], 16000);
    EXPECT_NEAR(zeroCrossingHz(t.collect(8000), 16000), 440.0, 2.0);
    EXPECT_TRUE(t.proc().waitForStderr(
        "[tapedeck] None of 1 ranked device(s) available (primary 'usb mic'), falling back to system default", 1000ms));

    t.send(R"({"command":"get-device-config","device_name":"USB Mic"})");
    t.send(R"({"command":"get-device-config","device_name":"DEFAULT"})");
    auto a = t.until("audio-config");
    auto b = t.until("audio-config");
    ASSERT_TRUE(a && b);
    EXPECT_EQ((*a)["input_sample_rate"], 48000);
    EXPECT_EQ((*b)["input_sample_rate"], 16000);
}

TEST_F(TapedeckPulse, StereoInputKeepsTheLiveChannel) {
    ToneSource stereo(*server_, {.name = "desk",
                                 .description = "Desk Mic",
                                 .rate = 16000,
                                 .channels = 2,
                                 .format = "s16le",
                                 .frequency = 500,
                                 .amplitude = 0.4,
                                 .toneChannel = 1});
    Tapedeck t(server_->clientEnv());
    t.send(R"({"command":"start","device_name":"Desk Mic"})");
    auto config = t.nextEvent();
    ASSERT_TRUE(config);
    EXPECT_EQ((*config)["input_sample_rate"], 16000);
    auto samples = t.collect(4000);
    EXPECT_NEAR(zeroCrossingHz(samples, 16000), 500.0, 2.0);
    EXPECT_NEAR(peak(samples), 0.4, 0.02);  // the silent left channel is not mixed in
}

TEST_F(TapedeckPulse, UnpluggedDeviceIsReplacedByTheDefault) {
    ToneSource usb(*server_, {.name = "usb",
                              .description = "USB Mic",
                              .rate = 48000,
                              .channels = 1,
                              .format = "float32le",
                              .frequency = 1000,
                              .amplitude = 0.5,
                              .toneChannel = -1});
    Tapedeck t(server_->clientEnv());
    t.send(R"({"command":"start","device_names":["USB Mic"]})");
    ASSERT_TRUE(t.until("audio-config"));
    ASSERT_GE(t.collect(3200).size(), 3200u);

    usb.remove();
    ASSERT_TRUE(t.proc().waitForStderr("[tapedeck] Stream error: ", 3000ms));
    t.seen.clear();
    auto stall = t.until("mic-stall", 3000ms);
    ASSERT_TRUE(stall);
    // The failure marks the capture as stalled since the monotonic clock's start (the system's boot).
    double uptime = 0;
    std::ifstream("/proc/uptime") >> uptime;
    EXPECT_NEAR(static_cast<double>((*stall)["gapMs"].get<std::int64_t>()), uptime * 1000.0, 10000.0);
    auto recovered = t.until("mic-stall-recovered", 3000ms);
    ASSERT_TRUE(recovered);
    EXPECT_EQ(t.seen, (std::vector<std::string>{"mic-stall", "drain-complete", "audio-config", "mic-stall-recovered"}));
    EXPECT_NEAR(zeroCrossingHz(t.collect(8000), 16000), 440.0, 2.0);
    EXPECT_TRUE(t.proc().waitForStderr("[tapedeck] capture rebuilt — audio flowing again", 1000ms));
}

TEST_F(TapedeckPulse, DeviceThatStopsDeliveringIsRebuilt) {
    ToneSource tone(*server_, {.name = "tone",
                               .description = "Tone Mic",
                               .rate = 16000,
                               .channels = 1,
                               .format = "float32le",
                               .frequency = 1000,
                               .amplitude = 0.5,
                               .toneChannel = -1});
    Tapedeck t(server_->clientEnv());
    t.send(R"({"command":"start","device_names":["Tone Mic"]})");
    ASSERT_TRUE(t.until("audio-config"));
    ASSERT_GE(t.collect(1600).size(), 1600u);
    tone.pause();
    t.seen.clear();
    auto stall = t.until("mic-stall", 4000ms);
    ASSERT_TRUE(stall);
    const auto gap = (*stall)["gapMs"].get<std::int64_t>();
    EXPECT_GE(gap, 1500);
    EXPECT_LT(gap, 2700);
    // The same device comes back but delivers nothing yet: the new stream waits for it.
    ASSERT_TRUE(t.until("capture-connecting", 3000ms));
    EXPECT_EQ(t.seen, (std::vector<std::string>{"mic-stall", "drain-complete", "audio-config", "capture-connecting"}));
    tone.resume();
    auto samples = t.collect(4000, 4000ms);
    ASSERT_GE(samples.size(), 4000u);
    EXPECT_NEAR(zeroCrossingHz(samples, 16000), 1000.0, 3.0);
}

TEST_F(TapedeckPulse, UnsupportedSampleFormatFailsBeforeAnyAudio) {
    ASSERT_TRUE(server_->addNullSource("studio", "Studio Interface", "s24le", 48000, 2));
    Tapedeck t(server_->clientEnv());
    t.send(R"({"command":"start","device_name":"Studio Interface"})");
    auto e = t.nextEvent();
    ASSERT_TRUE(e);
    EXPECT_EQ((*e)["type"], "capture-connecting");
    EXPECT_TRUE(t.proc().waitForStderr("[tapedeck] could not build an input stream; watchdog will retry", 1000ms));
    EXPECT_EQ(
        occurrences(t.proc().stderrText(), "[tapedeck] start_capture failed: [tapedeck] Unsupported sample format i24"),
        2u);
    t.send(R"({"command":"stop"})");
    t.send(R"({"command":"list-devices"})");
    auto list = t.nextEvent();
    ASSERT_TRUE(list);
    EXPECT_EQ((*list)["type"], "device-list");
    EXPECT_EQ((*list)["devices"], json::array({PulseServer::kMicDescription, "Studio Interface"}));
}

TEST_F(TapedeckPulse, BadLinesAreIgnoredAndEndOfInputExits) {
    Tapedeck t(server_->clientEnv());
    t.send("");
    t.send("hello");
    t.send(R"({"command":"explode"})");
    t.send(R"({"command":"start","device_names":null})");
    t.send("{\"command\":\"start\",\"device_name\":\"\xff\xfe\"}");  // not UTF-8: dropped, reading goes on
    t.send(R"({"command":"stop"})");                                 // idle stop: no output
    t.proc().write(std::string("{\"command\":\"get-device-config\",\"device_name\":\"DEFAULT\"}\r\n"));
    auto e = t.nextEvent();
    ASSERT_TRUE(e);
    EXPECT_EQ(t.lastText,
              R"({"type":"audio-config","input_sample_rate":16000,"output_sample_rate":16000,"channels":1})");
    t.send(R"({"command":"start-loopback"})");
    auto lb = t.nextEvent();
    ASSERT_TRUE(lb);
    EXPECT_EQ(t.lastText,
              R"({"message":"System-audio loopback capture is only implemented on Windows","type":"loopback-error"})");

    // End of input during a recording: exit 0 promptly.
    t.send(R"({"command":"start"})");
    ASSERT_TRUE(t.until("audio-config"));
    const auto t0 = std::chrono::steady_clock::now();
    t.proc().closeStdin();
    EXPECT_EQ(t.proc().wait(3000ms), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1500ms);
    const auto err = t.proc().stderrText();
    EXPECT_EQ(err.find("CRITICAL"), std::string::npos) << err;
}

TEST(TapedeckNoServer, AnswersAndReportsTheMissingDevice) {
    TempDir dir;
    Tapedeck t({{"XDG_RUNTIME_DIR", dir.path()},
                {"HOME", dir.path()},
                {"PULSE_SERVER", "unix:" + dir.file("no-such-socket")},
                {"DISPLAY", std::nullopt}});
    t.send(R"({"command":"start","device_names":["USB Mic"]})");
    auto e = t.nextEvent();
    ASSERT_TRUE(e);
    EXPECT_EQ(t.lastText, R"({"type":"capture-connecting"})");
    t.send(R"({"command":"list-devices"})");
    t.send(R"({"command":"get-device-config"})");
    auto list = t.nextEvent();
    auto config = t.nextEvent();
    ASSERT_TRUE(list && config);
    EXPECT_EQ(t.lastText,
              R"({"type":"audio-config","input_sample_rate":16000,"output_sample_rate":16000,"channels":1})");
    EXPECT_EQ((*list)["devices"], json::array());
    t.proc().closeStdin();
    EXPECT_EQ(t.proc().wait(3000ms), 0);
    const auto err = t.proc().stderrText();
    EXPECT_EQ(occurrences(err, "[tapedeck] CRITICAL: "), 2u) << err;
    EXPECT_NE(err.find("[tapedeck] rebuilding audio host and retrying"), std::string::npos);
    EXPECT_NE(err.find("[tapedeck] could not build an input stream; watchdog will retry"), std::string::npos);
}

namespace {
// Peak resident memory of a running process, in KiB (0 when it cannot be read).
long peakRssKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}
}  // namespace

TEST(TapedeckNoServer, CommandLinesOverOneMebibyteAreDroppedAndMemoryStaysBounded) {
    TempDir dir;
    Tapedeck t({{"XDG_RUNTIME_DIR", dir.path()},
                {"HOME", dir.path()},
                {"PULSE_SERVER", "unix:" + dir.file("no-such-socket")},
                {"DISPLAY", std::nullopt}});
    // A valid command padded past the cap is not run.
    t.send(R"({"command":"start-loopback"})" + std::string((1 << 20) + 16, ' '));
    // 64 MiB that never end a line, then the end of that line: one more dropped line.
    const std::string block(1 << 20, 'x');
    for (int i = 0; i < 64; ++i) ASSERT_TRUE(t.proc().write(block));
    t.send("");
    t.send(R"({"command":"list-devices"})");
    auto e = t.nextEvent();
    ASSERT_TRUE(e);
    EXPECT_EQ((*e)["type"], "device-list");
    // A sanitizer's shadow and quarantine grow with what the program touches: no bound of its own.
    if (!tavro::testsupport::kSanitized) EXPECT_LT(peakRssKiB(t.proc().pid()), 48 * 1024);
    t.proc().closeStdin();
    EXPECT_EQ(t.proc().wait(3000ms), 0);
    const auto err = t.proc().stderrText();
    EXPECT_EQ(occurrences(err, "[tapedeck] dropped an input line longer than 1048576 bytes\n"), 2u) << err;
    EXPECT_EQ(err.find("loopback"), std::string::npos) << err;
}
