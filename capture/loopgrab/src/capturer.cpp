#include "capturer.hpp"

#include "capture/AudioFrame.hpp"
#include "capture/CaptureEvent.hpp"
#include "capture/SampleEncoding.hpp"
#include "coreaudio/AudioProcesses.hpp"
#include "tavro/StdoutWriter.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <future>
#include <thread>
#include <unistd.h>

namespace loopgrab {

void logLine(const std::string& text) { tavro::writeStderrLine("[loopgrab] ", text); }

std::optional<bool> someOtherProcessIsRenderingOutput(coreaudio::PulseAudioHost& host) {
    try {
        const auto processes = coreaudio::audioProcesses(host);
        if (processes.empty()) return std::nullopt;
        const pid_t self = ::getpid();
        for (const auto& p : processes) {
            if (p.pid != self && p.runningOutput) return true;
        }
        return false;
    } catch (const coreaudio::AudioError&) {
        return std::nullopt;
    }
}

namespace {
double wallNowMs() {
    using namespace std::chrono;
    return duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
}

// Time of a buffer's first sample: now less its age, when the age is plausible.
double wallClockMs(const screencapture::AudioSampleBuffer& b) {
    const double now = wallNowMs();
    if (!b.presentationTimeValid || !std::isfinite(b.presentationTimeSeconds)) return now;
    const double lag = screencapture::hostClockSeconds() - b.presentationTimeSeconds;
    if (std::isfinite(lag) && lag >= 0 && lag < 5) return now - lag * 1000;
    return now;
}
}  // namespace

LoopgrabCapturer::LoopgrabCapturer(coreaudio::PulseAudioHost& host, Hooks hooks) : host_(host), hooks_(std::move(hooks)) {}

LoopgrabCapturer::~LoopgrabCapturer() = default;

bool LoopgrabCapturer::shuttingDown() {
    std::lock_guard lock(opLock_);
    return shuttingDown_;
}

void LoopgrabCapturer::enqueue(std::function<void()> op) { ops_.async(std::move(op)); }

void LoopgrabCapturer::start(std::function<void()> onStarted, std::function<void(const std::string&)> onFailed) {
    enqueue([this, onStarted = std::move(onStarted), onFailed = std::move(onFailed)] {
        if (shuttingDown()) return;
        try {
            startStream();
        } catch (const screencapture::SCError& e) {
            onFailed(e.what());
            return;
        }
        onStarted();
        {
            std::lock_guard lock(gateMutex_);
            announced_ = true;
        }
        gateCv_.notify_all();
    });
}

void LoopgrabCapturer::shutdown() {
    {
        std::lock_guard lock(opLock_);
        shuttingDown_ = true;
    }
    std::promise<void> done;
    auto finished = done.get_future();
    enqueue([this, &done] {
        watchdogQueue_.sync([this] { watchdog_.reset(); });
        stopStream();
        done.set_value();
    });
    finished.wait();
}

void LoopgrabCapturer::startStream() {
    lastStartAt_ = std::chrono::steady_clock::now();
    const auto displays = screencapture::shareableDisplays(host_);
    if (displays.empty()) throw screencapture::SCError("loopgrab", 1, "no display available for capture filter");
    screencapture::SCStreamConfiguration config;
    config.sampleRate = TARGET_SAMPLE_RATE;
    config.channelCount = 1;
    auto holder = std::make_shared<screencapture::SCStream*>(nullptr);
    auto stream = std::make_unique<screencapture::SCStream>(
        host_, displays.front(), config, [this](const screencapture::AudioSampleBuffer& b) { onAudio(b); },
        [this, holder](const screencapture::SCError& e) { onStop(*holder, e); });
    *holder = stream.get();
    stream->startCapture();
    stream_ = std::move(stream);
    watchdogQueue_.sync([this] { startWatchdog(); });
}

void LoopgrabCapturer::stopStream() {
    if (!stream_) return;
    auto s = std::move(stream_);
    s->stopCapture();
}

void LoopgrabCapturer::onAudio(const screencapture::AudioSampleBuffer& b) {
    if (b.buffers.empty()) return;
    {
        std::unique_lock lock(gateMutex_);
        gateCv_.wait(lock, [&] { return announced_; });
    }
    if (callbackCount_++ == 0) {
        char line[160];
        std::snprintf(line, sizeof line, "first audio buffer: rate=%.1f bits=%u ch=%u flags=%u", b.sampleRate,
                      b.bitsPerChannel, b.channelsPerFrame, b.formatFlags);
        logLine(line);
    }
    if (!(b.formatFlags & 1u) || b.bitsPerChannel != 32) return;
    const double t = wallClockMs(b);
    auto mono = mixToMono(b.buffers, b.channelsPerFrame);
    if (!mono || mono->empty()) return;
    std::vector<std::int16_t> pcm;
    pcm.reserve(mono->size());
    bool nonZero = false;
    for (float x : *mono) {
        pcm.push_back(capture::pcm16Rounded(x));
        nonZero = nonZero || pcm.back() != 0;
    }
    if (nonZero) {
        std::lock_guard lock(silenceLock_);
        sawAudio_ = true;
    }
    hooks_.writer->writeFrame(capture::MSG_TYPE_TIMED_AUDIO, capture::encodeTimedAudioPayload(t, pcm));
}

void LoopgrabCapturer::onStop(screencapture::SCStream* which, const screencapture::SCError& e) {
    if (e.domain() == screencapture::kStreamErrorDomain && e.code() == screencapture::kUserStoppedCode) {
        logLine("stream stopped by the user (Stop Sharing) — exiting without restart");
        hooks_.writer->sendJSON(
            capture::CaptureEvent::ofType("loopback-user-stopped").add("message", "loopgrab stopped by the user"));
        hooks_.beginShutdown("stopped by the user");
        return;
    }
    const std::string reason = std::string(e.what()) + " [" + e.domain() + " " + std::to_string(e.code()) + "]";
    enqueue([this, which, reason] {
        if (!stream_ || stream_.get() != which || shuttingDown()) return;
        // The stopped stream is released off its own thread.
        auto dead = std::move(stream_);
        dead->stopCapture();
        restart(reason);
    });
}

void LoopgrabCapturer::restart(const std::string& reason) {
    const auto attempt = restarts_.next(std::chrono::steady_clock::now(), lastStartAt_);
    if (!attempt) hooks_.sendLoopbackErrorAndExit("capture stopped: " + reason);
    logLine("stream stopped (" + reason + ") — restarting in-process (attempt " + std::to_string(*attempt) + "/5)");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (shuttingDown()) return;
    try {
        startStream();
        logLine("stream restarted");
    } catch (const screencapture::SCError& e) {
        hooks_.sendLoopbackErrorAndExit(std::string("restart failed: ") + e.what());
    }
}

void LoopgrabCapturer::startWatchdog() {
    if (watchdog_) return;
    const auto interval = std::chrono::milliseconds(static_cast<int>(SILENCE_PROBE_INTERVAL_SECONDS * 1000));
    watchdog_ = std::make_unique<tavro::RepeatingTimer>(watchdogQueue_, interval, interval, [this] { checkForSilentAttach(); });
}

void LoopgrabCapturer::checkForSilentAttach() {
    bool saw;
    {
        std::lock_guard lock(silenceLock_);
        saw = sawAudio_;
    }
    const auto other = saw ? std::optional<bool>() : someOtherProcessIsRenderingOutput(host_);
    switch (watchdogState_.probe(saw, other)) {
        case SilenceWatchdog::Action::None: return;
        case SilenceWatchdog::Action::Cancel: watchdog_->cancel(); watchdog_.reset(); return;
        case SilenceWatchdog::Action::GiveUp:
            logLine("still silent after " + std::to_string(MAX_SILENT_RECOVERIES) + " rebuilds — giving up on this path");
            hooks_.writer->sendJSON(capture::CaptureEvent::ofType("loopback-silent")
                                        .add("message", "loopgrab attached but received only silence"));
            watchdog_->cancel();
            watchdog_.reset();
            return;
        case SilenceWatchdog::Action::Rebuild:
            logLine("capture is silent while other processes render output — rebuilding stream (attempt " +
                    std::to_string(watchdogState_.silentRecoveries()) + "/" + std::to_string(MAX_SILENT_RECOVERIES) + ")");
            enqueue([this] {
                if (shuttingDown()) return;
                stopStream();
                if (shuttingDown()) return;
                try {
                    startStream();
                    logLine("stream rebuilt after silent attach");
                } catch (const screencapture::SCError& e) {
                    // Told to the host as well: without a stream nothing more would ever be captured.
                    hooks_.sendLoopbackErrorAndExit(std::string("silent-attach rebuild failed: ") + e.what());
                }
            });
            return;
    }
}

}  // namespace loopgrab
