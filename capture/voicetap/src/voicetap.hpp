#pragma once
// The voicetap process: options, commands on standard input, the choice of microphone and of voice
// processing, the start with its fallback, rebuilds when the output route changes, and every way out.
#include "mic_capture.hpp"
#include "route.hpp"

#include "capture/FrameWriter.hpp"
#include "capture/HostCommand.hpp"
#include "coreaudio/PulseAudioHost.hpp"
#include "tavro/SerialQueue.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace voicetap {

void logLine(const std::string& text);  // "[voicetap] <text>\n" to standard error, one write

class Voicetap {
public:
    Voicetap(Options options, capture::FrameWriter& writer);
    ~Voicetap();

    // Runs the process until it exits; never returns.
    [[noreturn]] void run();

private:
    capture::HostCommandHandlers hostCommands();
    std::optional<coreaudio::AudioDevice> findInputDevice();
    std::optional<coreaudio::AudioDevice> resolveInputDevice();
    bool echoPathOf(const std::optional<coreaudio::AudioDevice>& output);
    void startCapture(bool announce);
    void installRouteObserver();
    void onRouteNotice(bool defaultChanged, std::uint32_t outputIndex);
    void onStreamLost(int status);
    void rebuildAfterLoss();
    [[noreturn]] void sendMicErrorAndExit(const std::string& message);
    [[noreturn]] void stopAndExit(const std::string& line);

    Options options_;
    capture::FrameWriter& writer_;
    std::unique_ptr<coreaudio::PulseAudioHost> host_;
    std::unique_ptr<MicCapture> capture_;
    bool started_ = false;
    bool routeObserverInstalled_ = false;
    bool lastDecision_ = false;
    std::unique_ptr<coreaudio::ChangeSubscription> routeSubscription_;
    bool awaitingRebuild_ = false;
    std::chrono::steady_clock::time_point rebuildBy_{};
    tavro::SerialQueue sessionQueue_{"voicetap-session"};
};

}  // namespace voicetap
