// earshot: reports when any microphone starts or stops being used, and by which processes.
// One line per event on standard output; no arguments; standard input is read only to notice its end.
#include "coreaudio/AudioProcesses.hpp"
#include "coreaudio/PulseAudioHost.hpp"
#include "tavro/LineReader.hpp"
#include "tavro/ParentWatch.hpp"
#include "tavro/ProgramStart.hpp"
#include "tavro/SerialQueue.hpp"
#include "tavro/StdoutWriter.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr double PROCESS_LIST_COALESCE_SECONDS = 0.25;

std::mutex outMutex;

void emit(const std::string& line) {
    std::lock_guard lock(outMutex);
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

void emitError(const std::string& message) { tavro::writeStderrLine("", message); }

[[noreturn]] void shutdownNow() { std::_Exit(0); }

// All of this lives on the state queue.
struct State {
    std::unique_ptr<coreaudio::PulseAudioHost> host;
    std::unique_ptr<coreaudio::ChangeSubscription> subscription;
    bool everConnected = false;
    bool previouslyActive = false;
    std::vector<std::uint32_t> inputDevices;
    bool processMonitorActive = false;
    std::set<pid_t> processInputPids;
    bool processListRefreshPending = false;
};

State state;
tavro::SerialQueue* stateQueue = nullptr;

void checkAndEmitState();
void refreshInputDevices();
void scanProcessInputAndEmit();

std::vector<std::uint32_t> getInputDevices() {
    std::vector<std::uint32_t> out;
    if (!state.host) return out;
    try {
        for (const auto& d : state.host->devices()) {
            if (d.supportsInput()) out.push_back(d.index);
        }
    } catch (const coreaudio::AudioError&) {
        emitError("Failed to get device list: " + std::to_string(coreaudio::lastErrorCode(*state.host)));
        return {};
    }
    return out;
}

bool isAnyInputRunning() {
    if (!state.host || state.inputDevices.empty()) return false;
    try {
        for (const auto& d : state.host->devices()) {
            if (!d.supportsInput() || !d.running) continue;
            for (auto id : state.inputDevices) {
                if (id == d.index) return true;
            }
        }
    } catch (const coreaudio::AudioError&) {
    }
    return false;
}

void startProcessMonitor() {
    if (state.processMonitorActive) return;
    state.processMonitorActive = true;
    scanProcessInputAndEmit();
}

void stopProcessMonitor() {
    if (!state.processMonitorActive) return;
    state.processMonitorActive = false;
    for (pid_t pid : state.processInputPids) emit("MIC_STOP " + std::to_string(pid));
    state.processInputPids.clear();
}

void scanProcessInputAndEmit() {
    if (!state.processMonitorActive || !state.host) return;
    std::set<pid_t> now;
    try {
        for (const auto& p : coreaudio::audioProcesses(*state.host)) {
            if (p.runningInput && p.pid > 0) now.insert(p.pid);
        }
    } catch (const coreaudio::AudioError&) {
        return;
    }
    for (pid_t pid : now) {
        if (!state.processInputPids.count(pid)) emit("MIC_START " + std::to_string(pid));
    }
    for (pid_t pid : state.processInputPids) {
        if (!now.count(pid)) emit("MIC_STOP " + std::to_string(pid));
    }
    state.processInputPids = std::move(now);
}

void checkAndEmitState() {
    const bool active = isAnyInputRunning();
    if (active == state.previouslyActive) return;
    state.previouslyActive = active;
    if (!active) {
        stopProcessMonitor();
        emit("MIC_INACTIVE");
    } else {
        emit("MIC_ACTIVE");
        startProcessMonitor();
    }
}

void refreshInputDevices() {
    state.inputDevices = getInputDevices();
    checkAndEmitState();
}

void onProcessListChanged() {
    if (state.processListRefreshPending) return;
    state.processListRefreshPending = true;
    std::thread([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(PROCESS_LIST_COALESCE_SECONDS * 1000)));
        stateQueue->async([] {
            state.processListRefreshPending = false;
            if (state.processMonitorActive) scanProcessInputAndEmit();
        });
    }).detach();
}

// Connects (or reconnects after the server went away) and subscribes. True when connected.
bool registerListeners(bool reportFailure = true) {
    state.subscription.reset();
    state.host = std::make_unique<coreaudio::PulseAudioHost>("earshot");
    if (!state.host->connected()) {
        if (reportFailure) emitError("Failed to register service-restart listener: " + std::to_string(coreaudio::lastErrorCode(*state.host)));
        return false;
    }
    try {
        // Notices come on the audio event thread: only queue work.
        state.subscription = state.host->subscribe([](const coreaudio::DeviceChange& c) {
            using W = coreaudio::DeviceChange::What;
            using K = coreaudio::DeviceChange::Kind;
            if (c.what == W::Input) {
                if (c.kind == K::Changed) stateQueue->async(checkAndEmitState);
                else stateQueue->async(refreshInputDevices);
            } else if (c.what == W::RecordingClient) {
                if (c.kind == K::Changed) stateQueue->async(scanProcessInputAndEmit);
                else stateQueue->async(onProcessListChanged);
            }
        });
    } catch (const coreaudio::AudioError&) {
        emitError("Failed to register device list listener: " + std::to_string(coreaudio::lastErrorCode(*state.host)));
    }
    refreshInputDevices();
    return true;
}

// A lost server: the next heartbeat connects anew and says so.
void reconnectIfLost() {
    if (state.host && state.host->connected()) return;
    const bool wasConnected = state.everConnected;
    // Said once, not at every attempt while the server stays away.
    if (!registerListeners(false)) return;
    state.everConnected = true;
    if (wasConnected) emit("SERVICE_RESTARTED");
}

}  // namespace

int main() {
    tavro::programStart();
    // SIGTERM, SIGINT and SIGHUP end the process at once, from a watcher thread; blocked before any
    // other thread exists so none of them takes the signal.
    sigset_t sigs;
    sigemptyset(&sigs);
    for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&sigs, s);
    pthread_sigmask(SIG_BLOCK, &sigs, nullptr);
    static tavro::SerialQueue stateQ("com.tavro.earshot.state");
    stateQueue = &stateQ;
    std::thread([sigs] {
        int sig = 0;
        if (sigwait(&sigs, &sig) == 0) shutdownNow();
    }).detach();

    struct stat st {};
    if (::fstat(0, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) {
        // Nothing is read from it but its end; what comes is discarded line by line.
        std::thread([] {
            const bool ended = tavro::readLines(
                0, [](std::string_view) { return true; },
                [] { emitError(std::string("Warning: ") + tavro::kDroppedLineMessage); });
            if (ended) shutdownNow();
        }).detach();
    }

    stateQ.async([] {
        state.everConnected = registerListeners();
        state.previouslyActive = isAnyInputRunning();
        emit(state.previouslyActive ? "MIC_ACTIVE" : "MIC_INACTIVE");
        if (state.previouslyActive) startProcessMonitor();
    });

    static tavro::RepeatingTimer heartbeat(stateQ, std::chrono::seconds(5), std::chrono::seconds(5), [] {
        emit("HEARTBEAT");
        reconnectIfLost();
        checkAndEmitState();
        if (state.processMonitorActive) scanProcessInputAndEmit();
    });
    static tavro::ParentWatch orphan(std::chrono::seconds(2), std::chrono::seconds(2), [] { shutdownNow(); });
    for (;;) pause();
}
