#pragma once
// LoopgrabCapturer: the system-audio stream with its chain of start/stop operations, the in-process
// restart after a stream error, and the silence watchdog.
#include "policy.hpp"

#include "capture/FrameWriter.hpp"
#include "coreaudio/PulseAudioHost.hpp"
#include "screencapture/SCStream.hpp"
#include "tavro/SerialQueue.hpp"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace loopgrab {

void logLine(const std::string& text);  // "[loopgrab] <text>\n", one write on standard error

// True, false, or nothing when it cannot be told.
std::optional<bool> someOtherProcessIsRenderingOutput(coreaudio::PulseAudioHost& host);

class LoopgrabCapturer {
public:
    struct Hooks {
        capture::FrameWriter* writer = nullptr;
        std::function<void(const std::string&)> sendLoopbackErrorAndExit;  // never returns
        std::function<void(const std::string&)> beginShutdown;            // orderly shutdown with a reason
    };
    LoopgrabCapturer(coreaudio::PulseAudioHost& host, Hooks hooks);
    ~LoopgrabCapturer();

    void start(std::function<void()> onStarted, std::function<void(const std::string&)> onFailed);
    // No further starts; watchdog cancelled; stream stopped. Waits until done.
    void shutdown();

private:
    void enqueue(std::function<void()> op);
    void startStream();  // throws screencapture::SCError
    void stopStream();
    void restart(const std::string& reason);
    void startWatchdog();
    void checkForSilentAttach();
    void onAudio(const screencapture::AudioSampleBuffer& b);
    void onStop(screencapture::SCStream* which, const screencapture::SCError& e);
    bool shuttingDown();

    coreaudio::PulseAudioHost& host_;
    Hooks hooks_;
    std::unique_ptr<screencapture::SCStream> stream_;
    RestartLimit restarts_;
    std::chrono::steady_clock::time_point lastStartAt_ = std::chrono::steady_clock::now();
    std::mutex silenceLock_;
    bool sawAudio_ = false;
    SilenceWatchdog watchdogState_;
    std::unique_ptr<tavro::RepeatingTimer> watchdog_;
    std::mutex opLock_;
    bool shuttingDown_ = false;
    std::atomic<long> callbackCount_{0};
    // Audio waits for the first start's announcement, so "audio-config" always comes first.
    std::mutex gateMutex_;
    std::condition_variable gateCv_;
    bool announced_ = false;
    tavro::SerialQueue watchdogQueue_{"silence-watchdog"};
    tavro::SerialQueue ops_{"capture-operations"};
};

}  // namespace loopgrab
