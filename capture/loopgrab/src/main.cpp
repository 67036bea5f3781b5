// loopgrab: records what the computer plays (48 kHz mono) for the host. JSON commands on standard
// input; timed audio frames and capture events on standard output.
#include "capturer.hpp"

#include "capture/CaptureEvent.hpp"
#include "capture/HostCommand.hpp"
#include "tavro/ParentWatch.hpp"
#include "tavro/ProgramStart.hpp"

#include <csignal>
#include <cstdlib>
#include <string_view>
#include <thread>
#include <unistd.h>

using namespace loopgrab;

namespace {

capture::FrameWriter* gWriter = nullptr;
OrderlyShutdown* gShutdown = nullptr;
LoopgrabCapturer* gCapturer = nullptr;

void sendLoopbackError(const std::string& message) {
    logLine("error: " + message);
    gWriter->sendJSON(capture::CaptureEvent::ofType("loopback-error").add("message", message));
}

// Closed pipes show up as failed writes; SIGTERM is taken by its own watcher thread.
void blockSigterm() {
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &term, nullptr);
}

void watchSigterm() {
    std::thread([] {
        int sig = 0;
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGTERM);
        while (sigwait(&set, &sig) == 0) {
            if (sig == SIGTERM) gShutdown->begin("SIGTERM");
        }
    }).detach();
}

OrderlyShutdown& orderlyShutdown() {
    static OrderlyShutdown shutdown({
        .stopCapture = [] { gCapturer->shutdown(); },
        .log = logLine,
        .exit = [](int status) { std::_Exit(status); },
        .after = [](std::chrono::milliseconds d, std::function<void()> block) {
            std::thread([d, block = std::move(block)] {
                std::this_thread::sleep_for(d);
                block();
            }).detach();
        },
        .detach = [](std::function<void()> block) { std::thread(std::move(block)).detach(); },
    });
    return shutdown;
}

void startLoopback() {
    gCapturer->start(
        [] {
            gWriter->sendJSON(capture::CaptureEvent::ofType("audio-config")
                                  .add("output_sample_rate", TARGET_SAMPLE_RATE)
                                  .add("channels", 1));
            logLine("capture started (" + std::to_string(TARGET_SAMPLE_RATE) + " Hz mono)");
        },
        [](const std::string& description) {
            sendLoopbackError("failed to start capture: " + description);
            std::_Exit(1);
        });
}

}  // namespace

int main() {
    tavro::programStart();
    blockSigterm();

    static capture::FrameWriter writer({.label = "stdout-writer", .fd = 1, .dropAfterFailure = true,
                                        // Runs inside the writer: only begins the shutdown.
                                        .onWriteFailure = [] { gShutdown->begin("stdout closed"); }});
    gWriter = &writer;
    static coreaudio::PulseAudioHost host("loopgrab");
    gShutdown = &orderlyShutdown();
    static LoopgrabCapturer capturer(host, {.writer = &writer,
                                            .sendLoopbackErrorAndExit =
                                                [](const std::string& m) {
                                                    sendLoopbackError(m);
                                                    std::_Exit(1);
                                                },
                                            .beginShutdown = [](const std::string& r) { gShutdown->begin(r); }});
    gCapturer = &capturer;
    watchSigterm();
    static tavro::ParentWatch parent(std::chrono::seconds(1), std::chrono::seconds(1),
                                     [] { gShutdown->begin("parent process exited"); });

    bool started = false;
    capture::serveHostCommands(0, {.start = "start-loopback",
                                   .stop = "stop-loopback",
                                   .onStart =
                                       [&] {
                                           if (started) return;
                                           started = true;
                                           startLoopback();
                                       },
                                   .onStop = [] { gShutdown->begin("stop requested"); },
                                   .log = logLine});
    gShutdown->begin("stdin closed");
    for (;;) pause();
}
