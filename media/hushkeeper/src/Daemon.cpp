#include "Daemon.hpp"

#include "AudioSuppressor.hpp"
#include "MediaSessionController.hpp"
#include "Output.hpp"

#include "tavro/CommandReader.hpp"
#include "tavro/InputHangupWatch.hpp"
#include "tavro/LineReader.hpp"
#include "tavro/HostOutput.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cmath>
#include <cstring>
#include <csignal>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace hushkeeper {

nlohmann::json statusReply(MediaSessionController& controller) {
    const auto session = controller.currentSession();
    const auto device = OutputDevice::current();
    nlohmann::json reply{{"ok", true},
                         {"nowPlaying", session ? session->asJSON() : nlohmann::json()},
                         {"audible", device && device->isAudible()}};
    if (session) return reply;
    const auto probe = controller.appState();
    nlohmann::json app{{"readable", probe.readable}};
    if (probe.state) {
        app["pid"] = probe.state->pid;
        app["playing"] = probe.state->playing;
        const auto bundle = controller.applicationWithProcessId(probe.state->pid);
        app["bundleIdentifier"] = bundle ? nlohmann::json(*bundle) : nlohmann::json();
    }
    reply["appState"] = app;
    return reply;
}

float duckFraction(const nlohmann::json* duckLevel) {
    if (!duckLevel || !(duckLevel->is_number() || duckLevel->is_boolean())) return duckedVolumeFraction;
    const float v =
        duckLevel->is_boolean() ? (duckLevel->get<bool>() ? 1.0f : 0.0f) : static_cast<float>(duckLevel->get<double>());
    if (!std::isfinite(v)) return duckedVolumeFraction;
    if (v <= duckLevelRangeLower) return duckLevelRangeLower;
    if (v > duckLevelRangeUpper) return duckLevelRangeUpper;
    return v;
}

namespace {

nlohmann::json badRequest() { return {{"ok", false}, {"error", "bad-request"}}; }

nlohmann::json handle(std::string_view text, MediaSessionController& controller, AudioSuppressor& suppressor) {
    nlohmann::json j;
    if (tavro::parseCommand(text, j) || !j.is_object() || !j.contains("cmd") || !j["cmd"].is_string())
        return badRequest();
    const std::string cmd = j["cmd"].get<std::string>();
    nlohmann::json reply;
    if (cmd == "ping") {
        reply = {{"ok", true}, {"streamLive", controller.streamIsLive()}, {"suppressing", suppressor.isSuppressing()}};
    } else if (cmd == "status") {
        reply = statusReply(controller);
    } else if (cmd == "suppress") {
        std::string raw = "pause";
        if (j.contains("behavior") && j["behavior"].is_string()) raw = j["behavior"].get<std::string>();
        const auto behavior = behaviorFromRawValue(raw);
        if (!behavior) {
            reply = {{"ok", false}, {"error", "unknown-behavior:" + raw}};
        } else {
            const auto level = j.find("duckLevel");
            reply = suppressor.suppress(*behavior, duckFraction(level == j.end() ? nullptr : &*level));
        }
    } else if (cmd == "restore") {
        reply = suppressor.restore();
    } else {
        return {{"ok", false}, {"error", "unknown-command:" + cmd}};
    }
    reply["cmd"] = cmd;
    return reply;
}

}  // namespace

[[noreturn]] void runDaemon(const AdapterPaths& paths, const DuckMarker& marker) {
    // Signals are taken by one thread of ours, so that they can restore what we changed first.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    // Taken from the start: a signal while the bus or the audio server is still being reached ends the
    // daemon at once (nothing is changed yet, and a marker left to recover stays for the next start).
    std::atomic<MediaSessionController*> liveController{nullptr};
    std::atomic<AudioSuppressor*> liveSuppressor{nullptr};
    // A signal, a host that is gone and the end of input end the daemon alike: the first
    // of them puts back what a suppression changed, and any other waits here for the exit.
    static std::mutex ending;
    const auto putBack = [&] {
        ending.lock();  // held until the process ends
        if (auto* s = liveSuppressor.load()) (void)s->restore();
        if (auto* c = liveController.load()) c->stopStream();
    };
    // A host that is gone gets nothing more: we put back what we changed and end, saying so.
    tavro::endWhenOutputLost("", putBack);
    std::thread([&, stopSignals] {
        int sig = 0;
        sigwait(&stopSignals, &sig);
        putBack();
        _exit(0);
    }).detach();

    MediaSessionController controller(MediaRemoteAdapter{paths});
    AudioSuppressor suppressor(controller, marker);
    controller.startStream();
    liveController = &controller;
    liveSuppressor = &suppressor;

    // Requests are read only between replies, so the end of input is seen only once the replies
    // before it are out, however long the host takes to read them. The hang-up is noticed at once:
    // what a suppression changed is put back then, never left waiting on the host.
    tavro::InputHangupWatch hangup(0, [&] { (void)suppressor.restore(); });

    tavro::LineReader input(0, tavro::kMaxCommandBytes);
    const tavro::HostOutput::Owed unanswered(tavro::stdoutOutput(), [&input] { return input.waitingRequests(); });
    std::string line;
    for (bool reading = true; reading;) {
        switch (input.next(line)) {
            case tavro::LineReader::Status::line: {
                std::string_view text = line;
                if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
                if (!text.empty()) emitJSON(handle(text, controller, suppressor));
                break;
            }
            // A line over the bound is answered like any other unreadable request.
            case tavro::LineReader::Status::tooLong:
                emitJSON(badRequest());
                break;
            case tavro::LineReader::Status::readError:
                logError(std::string("cannot read standard input: ") + std::strerror(input.readErrno()));
                reading = false;
                break;
            case tavro::LineReader::Status::end:
                reading = false;
                break;
        }
    }
    putBack();
    // The signal thread still waits with references into this frame: end here rather than unwind.
    _exit(0);
}

}  // namespace hushkeeper
