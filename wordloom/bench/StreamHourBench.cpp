// One long dictation stream into the wordloom daemon with the tiny model, as the host sends it:
// "stream-start", audio frames of 20 ms at a multiple of real time, "stream-finish". Printed: the
// daemon's CPU time per second of audio over the first and the last --window seconds of the
// stream. The daemon decodes on a queue of its own and has no command that waits for it, so each
// window's figure is read once the daemon has gone idle after the window's last frame: its work on
// that audio is then done.
//
//   wordloom_stream_bench [--seconds S] [--window W] [--speed X]
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "testsupport/AudioFixtures.hpp"
#include "testsupport/ProcessDriver.hpp"

namespace {

using nlohmann::json;
using tavro::testsupport::ProcessDriver;
using tavro::testsupport::ProcessOptions;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kFrame = 320;

// The daemon's CPU once it has used none for half a second: the work of what it was sent is done.
double cpuWhenIdle(ProcessDriver& daemon) {
    double last = daemon.cpuSeconds();
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        while (daemon.readLine(std::chrono::milliseconds(0))) {
        }
        const double now = daemon.cpuSeconds();
        if (now - last < 0.005) return now;
        last = now;
    }
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 3600, window = 300, speed = 50;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        const double v = std::atof(argv[i + 1]);
        if (a == "--seconds") seconds = v;
        else if (a == "--window") window = v;
        else if (a == "--speed") speed = v;
        else {
            std::fprintf(stderr, "usage: wordloom_stream_bench [--seconds S] [--window W] [--speed X]\n");
            return 2;
        }
    }
    if (!(window > 0) || 2 * window > seconds || !(speed > 0)) {
        std::fprintf(stderr, "usage: wordloom_stream_bench [--seconds S] [--window W] [--speed X]\n");
        return 2;
    }
    ProcessOptions options;
    options.args = {"daemon", "--model", (std::filesystem::path(TAVRO_TEST_MODELS_DIR) / "wordloom-tiny").string()};
    ProcessDriver daemon(tavro::testsupport::binPath("wordloom"), options);
    for (const auto deadline = Clock::now() + std::chrono::seconds(60);;) {
        const auto line = daemon.readLine(std::chrono::milliseconds(100));
        if (line && json::parse(*line, nullptr, false).value("type", "") == "ready") break;
        if (Clock::now() > deadline || daemon.stdoutClosed()) {
            std::fprintf(stderr, "the daemon did not start:\n%s\n", daemon.stderrText().c_str());
            return 1;
        }
    }

    const auto pcm = tavro::testsupport::dictationSpeech(0, seconds);
    const std::size_t frames = pcm.size() / kFrame;
    const auto w = static_cast<std::size_t>(window * 16000) / kFrame;
    daemon.writeFrame(1, json{{"id", "s"}, {"type", "stream-start"}, {"streamId", 1}}.dump());
    const auto frameWall = std::chrono::duration<double>(kFrame / (16000.0 * speed));
    std::vector<double> cpu;
    const auto send = [&](std::size_t from, std::size_t to) {
        const auto start = Clock::now();
        for (std::size_t f = from; f < to; ++f) {
            std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(frameWall * double(f - from)));
            daemon.writeFrame(2, tavro::testsupport::audioFramePayload(1, std::span<const std::int16_t>(pcm).subspan(f * kFrame, kFrame)));
            while (daemon.readLine(std::chrono::milliseconds(0))) {
            }
        }
    };
    cpu.push_back(cpuWhenIdle(daemon));
    send(0, w);
    cpu.push_back(cpuWhenIdle(daemon));
    send(w, frames - w);
    cpu.push_back(cpuWhenIdle(daemon));
    send(frames - w, frames);
    cpu.push_back(cpuWhenIdle(daemon));

    daemon.writeFrame(1, json{{"id", "f"}, {"type", "stream-finish"}, {"streamId", 1}}.dump());
    std::optional<json> final;
    for (const auto deadline = Clock::now() + std::chrono::seconds(600); !final && Clock::now() < deadline;) {
        if (const auto line = daemon.readLine(std::chrono::milliseconds(100))) {
            const json event = json::parse(*line, nullptr, false);
            if (event.value("type", "") == "stream-final") final = event;
        }
    }
    daemon.writeFrame(1, json{{"id", "q"}, {"type", "quit"}}.dump());
    daemon.closeStdin();
    const auto status = daemon.wait(std::chrono::seconds(30));
    if (!final) {
        std::fprintf(stderr, "no stream-final:\n%s\n", daemon.stderrText().c_str());
        return 1;
    }
    std::printf("%-10s %9s %22s %21s %12s\n", "age", "window s", "first CPU ms/audio s", "last CPU ms/audio s", "final bytes");
    std::printf("%-10s %9.0f %22.2f %21.2f %12zu\n", "windows", window, (cpu[1] - cpu[0]) / window * 1e3,
                (cpu[3] - cpu[2]) / window * 1e3, final->value("text", std::string()).size());
    return status == 0 ? 0 : 1;
}
