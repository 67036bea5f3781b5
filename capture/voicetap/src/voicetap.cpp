#include "voicetap.hpp"

#include "capture/CaptureEvent.hpp"
#include "coreaudio/HostClock.hpp"
#include "tavro/ParentWatch.hpp"
#include "tavro/StdoutWriter.hpp"

#include <chrono>
#include <cstdlib>
#include <unistd.h>

namespace voicetap {

namespace {

// A lost stream is rebuilt once the server answers again and the microphone is there: an audio
// service takes a moment to come back, and its devices a moment more.
constexpr std::chrono::seconds kRebuildWindow{5};
constexpr std::chrono::milliseconds kRebuildRetry{250};

double wallNowMs() {
    using namespace std::chrono;
    return duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
}

class RealUnit final : public Unit {
public:
    RealUnit(coreaudio::PulseAudioHost& host, const coreaudio::CaptureUnitConfig& config,
             coreaudio::CaptureInputCallback cb)
        : unit_(host, config, std::move(cb)) {}
    void start() override { unit_.start(); }

private:
    coreaudio::CaptureUnit unit_;
};

}  // namespace

void logLine(const std::string& text) { tavro::writeStderrLine("[voicetap] ", text); }

Voicetap::Voicetap(Options options, capture::FrameWriter& writer)
    : options_(std::move(options)), writer_(writer), host_(std::make_unique<coreaudio::PulseAudioHost>("voicetap")) {
    MicSystem sys;
    sys.defaultOutput = [this] { return host_->defaultOutputDevice(); };
    sys.makeUnit = [this](const coreaudio::CaptureUnitConfig& c, coreaudio::CaptureInputCallback cb) {
        return std::unique_ptr<Unit>(std::make_unique<RealUnit>(*host_, c, std::move(cb)));
    };
    sys.hostNow = coreaudio::hostTimeNow;
    sys.timeBaseNumerator = coreaudio::hostTimeBase().numerator;
    sys.timeBaseDenominator = coreaudio::hostTimeBase().denominator;
    sys.wallNowMs = wallNowMs;
    sys.log = logLine;
    sys.writer = &writer_;
    // Reported on the audio event thread: the loss is handled on the session queue, like a route
    // change, unless the capture was stopped or rebuilt since.
    sys.onStreamLost = [this](std::uint64_t start, int status) {
        sessionQueue_.async([this, start, status] {
            if (capture_->generation() == start) onStreamLost(status);
        });
    };
    // An unusable rate is refused at "start-mic"; the capture object exists either way.
    const int rate = unsupportedRate(options_.sampleRate) ? 16000 : static_cast<int>(options_.sampleRate);
    capture_ = std::make_unique<MicCapture>(std::move(sys), rate);
}

Voicetap::~Voicetap() = default;

std::optional<coreaudio::AudioDevice> Voicetap::findInputDevice() {
    if (!options_.requestedMic || options_.requestedMic->empty()) return host_->defaultInputDevice();
    try {
        for (const auto& d : host_->devices()) {
            if (d.name == *options_.requestedMic && d.supportsInput()) return d;
        }
    } catch (const coreaudio::AudioError&) {
    }
    return std::nullopt;
}

std::optional<coreaudio::AudioDevice> Voicetap::resolveInputDevice() {
    const auto found = findInputDevice();
    if (!options_.requestedMic || options_.requestedMic->empty()) {
        // Whatever the read gave: a missing default fails when the capture starts.
        return found ? *found : coreaudio::AudioDevice{};
    }
    if (!found) logLine("microphone '" + *options_.requestedMic + "' is not a CoreAudio device on this machine");
    return found;
}

bool Voicetap::echoPathOf(const std::optional<coreaudio::AudioDevice>& output) {
    if (!output) return true;
    return hasAcousticEchoPath(coreaudio::outputRoute(*host_, *output));
}

void Voicetap::sendMicErrorAndExit(const std::string& message) {
    logLine("error: " + message);
    writer_.sendJSON(capture::CaptureEvent::ofType("mic-error").add("message", message));
    std::_Exit(1);
}

void Voicetap::startCapture(bool announce) {
    if (auto why = unsupportedRate(options_.sampleRate)) sendMicErrorAndExit(*why);
    auto input = resolveInputDevice();
    if (!input) sendMicErrorAndExit("requested microphone '" + options_.requestedMic.value_or("") + "' not found");
    const auto output = host_->defaultOutputDevice();
    const bool vp = shouldEnableVoiceProcessing(options_.aecMode, echoPathOf(output));
    lastDecision_ = vp;
    try {
        capture_->start(*input, vp);
    } catch (const MicCapture::CaptureError& first) {
        if (!vp) sendMicErrorAndExit("could not start the microphone: " + first.text());
        logLine("voice processing unavailable (" + first.text() + ") — falling back to plain capture");
        capture_->stop();
        try {
            capture_->start(*input, false);
        } catch (const MicCapture::CaptureError&) {
            sendMicErrorAndExit("could not start the microphone: " + first.text());
        }
    }
    const auto& recorded = capture_->outputDevice();
    writer_.sendJSON(capture::CaptureEvent::ofType(announce ? "audio-config" : "aec-changed")
                         .add("output_sample_rate", static_cast<std::int64_t>(options_.sampleRate))
                         .add("channels", 1)
                         .add("timed", true)
                         .add("aec", capture_->voiceProcessingActive())
                         .add("route", routeDescription(deviceName(recorded), echoPathOf(recorded))));
}

void Voicetap::installRouteObserver() {
    if (routeObserverInstalled_) return;
    routeObserverInstalled_ = true;
    try {
        // Notices arrive on the audio event thread: hand them to the session queue.
        routeSubscription_ = host_->subscribe([this](const coreaudio::DeviceChange& c) {
            using W = coreaudio::DeviceChange::What;
            if (c.what == W::Server) {
                sessionQueue_.async([this] { onRouteNotice(true, 0); });
            } else if (c.what == W::Output && c.kind == coreaudio::DeviceChange::Kind::Changed) {
                sessionQueue_.async([this, i = c.index] { onRouteNotice(false, i); });
            }
        });
    } catch (const coreaudio::AudioError& e) {
        logLine(std::string("cannot watch the output route: ") + e.what());
    }
}

void Voicetap::onRouteNotice(bool defaultChanged, std::uint32_t outputIndex) {
    // While a lost stream waits for its rebuild, that rebuild takes the route as it then is.
    if (!started_ || awaitingRebuild_) return;
    const auto output = host_->defaultOutputDevice();
    const bool decision = shouldEnableVoiceProcessing(options_.aecMode, echoPathOf(output));
    const auto& current = capture_->outputDevice();
    const bool sameDevice = (output && current) ? output->uid == current->uid : (!output && !current);
    if (defaultChanged) {
        if (sameDevice && decision == capture_->voiceProcessingActive()) return;
    } else {
        // A change on an output (its port, say): only a new decision for the output in use counts.
        if (!current || current->index != outputIndex || !sameDevice || decision == lastDecision_) return;
    }
    logLine("output route changed to '" + deviceName(output) + "' — rebuilding capture");
    capture_->stop();
    startCapture(false);
}

void Voicetap::onStreamLost(int status) {
    if (!started_) return;
    logLine("capture stream lost (" + coreaudio::captureStatusText(status) + ") — rebuilding capture");
    capture_->stop();
    // The route is watched anew on whatever connection the rebuild uses.
    routeSubscription_.reset();
    routeObserverInstalled_ = false;
    rebuildBy_ = std::chrono::steady_clock::now() + kRebuildWindow;
    awaitingRebuild_ = true;
    rebuildAfterLoss();
}

void Voicetap::rebuildAfterLoss() {
    // A server that went away is only reached again on a new connection.
    if (!host_->connected()) host_ = std::make_unique<coreaudio::PulseAudioHost>("voicetap");
    if ((!host_->connected() || !findInputDevice()) && std::chrono::steady_clock::now() < rebuildBy_) {
        sessionQueue_.asyncAfter(kRebuildRetry, [this] { rebuildAfterLoss(); });
        return;
    }
    // Past the window the rebuild has failed: a "mic-error" and status 1 say what is missing.
    if (!host_->connected()) sendMicErrorAndExit("could not start the microphone: " + host_->lastError());
    awaitingRebuild_ = false;
    startCapture(false);
    installRouteObserver();
}

capture::HostCommandHandlers Voicetap::hostCommands() {
    return {.start = "start-mic",
            .stop = "stop-mic",
            .onStart =
                [this] {
                    sessionQueue_.async([this] {
                        if (started_) return;
                        started_ = true;
                        startCapture(true);
                        installRouteObserver();
                    });
                },
            .onStop =
                [this] {
                    sessionQueue_.async([this] {
                        capture_->stop();
                        logLine("capture stopped");
                        std::_Exit(0);
                    });
                },
            .log = logLine};
}

void Voicetap::stopAndExit(const std::string& line) {
    logLine(line);
    // Behind any start or rebuild in progress, so the stop never races it.
    sessionQueue_.sync([this] { capture_->stop(); });
    std::_Exit(0);
}

void Voicetap::run() {
    tavro::ParentWatch watch(std::chrono::seconds(2), std::chrono::seconds(2),
                             [this] { stopAndExit("reparented to launchd — exiting"); });
    capture::serveHostCommands(0, hostCommands());
    stopAndExit("stdin closed — parent is gone, exiting");
}

}  // namespace voicetap
