#include "mic_capture.hpp"

#include "capture/AudioFrame.hpp"
#include "capture/CaptureEvent.hpp"
#include "capture/SampleEncoding.hpp"

#include <cmath>
#include <cstdio>

namespace voicetap {

std::string deviceName(const std::optional<coreaudio::AudioDevice>& device) {
    return device && device->name ? *device->name : std::string("unknown");
}

MicCapture::MicCapture(MicSystem system, int outputSampleRate)
    : sys_(std::move(system)),
      outputRate_(outputSampleRate),
      drainQueue_(std::make_unique<tavro::SerialQueue>("voicetap-drain")) {}

MicCapture::~MicCapture() {
    drainTimer_.reset();
    drainQueue_.reset();
}

void MicCapture::start(const coreaudio::AudioDevice& input, bool enableVoiceProcessing) {
    using Stage = coreaudio::CaptureUnitError::Stage;
    outputDevice_ = sys_.defaultOutput();
    inputDevice_ = input;
    voiceProcessingActive_ = enableVoiceProcessing;

    const int unitRate = enableVoiceProcessing ? outputRate_ : static_cast<int>(DEVICE_SAMPLE_RATE);
    coreaudio::CaptureUnitConfig config;
    config.inputUid = input.uid;
    if (enableVoiceProcessing) config.echoReferenceUid = outputDevice_ ? outputDevice_->uid : std::string();
    config.sampleRate = static_cast<std::uint32_t>(unitRate);
    config.maxFramesPerSlice = MAX_FRAMES_PER_SLICE;
    config.onOverrun = [this](int status) { onRenderFailure(status); };
    const std::uint64_t start = ++generation_;
    config.onFailure = [this, start](int status) {
        if (generation_ == start && sys_.onStreamLost) sys_.onStreamLost(start, status);
    };
    {
        std::lock_guard lock(stateLock_);
        if (unitRate != outputRate_) decimator_.emplace(static_cast<int>(DEVICE_SAMPLE_RATE) / outputRate_, 63);
        else decimator_.reset();
    }
    try {
        unit_ = sys_.makeUnit(config, [this](std::span<const float> s, std::uint64_t h) { onInput(s, h); });
        if (!unit_) throw CaptureError("could not instantiate the audio unit");
        unit_->start();
    } catch (const coreaudio::CaptureUnitError& e) {
        const std::string status = std::to_string(e.status());
        switch (e.stage()) {
            case Stage::ComponentUnavailable:
                throw CaptureError("audio component unavailable");
            case Stage::Instantiate:
                throw CaptureError("could not instantiate the audio unit");
            case Stage::Property:
                throw CaptureError(e.step() + " failed (" + status + ")");
            case Stage::Initialize:
                throw CaptureError("could not initialise the audio unit (" + status + ")");
            case Stage::Start:
                unit_.reset();
                throw CaptureError("could not start capture (" + status + ")");
        }
        throw CaptureError(e.what());
    }
    {
        std::lock_guard lock(stateLock_);
        deliveredSamples_ = 0;
        captureStartedAt_ = sys_.wallNowMs();
        rateReported_ = false;
        lastAudioAt_ = *captureStartedAt_;
        silenceSaid_ = false;
    }
    drainTimer_.reset();
    if (sys_.drainInterval.count() > 0) {
        drainTimer_ = std::make_unique<tavro::RepeatingTimer>(*drainQueue_, sys_.drainInterval, sys_.drainInterval,
                                                              [this] { flush(); });
    }
    if (enableVoiceProcessing) {
        sys_.log("capturing '" + deviceName(inputDevice_) + "' at " + std::to_string(outputRate_) +
                 " Hz, echo cancellation ON against '" + deviceName(outputDevice_) + "'");
    } else {
        sys_.log("capturing '" + deviceName(inputDevice_) + "' at " + std::to_string(outputRate_) +
                 " Hz, echo cancellation off");
    }
}

void MicCapture::stop() {
    ++generation_;
    drainTimer_.reset();
    unit_.reset();
    {
        std::lock_guard lock(stateLock_);
        captureStartedAt_.reset();  // no longer capturing: neither silent nor measured
    }
    flush();
}

void MicCapture::onInput(std::span<const float> samples, std::uint64_t hostTime) {
    if (samples.empty() || samples.size() > MAX_FRAMES_PER_SLICE) return;
    std::lock_guard lock(stateLock_);
    if (pending_.empty()) pendingStartHost_ = hostTime;
    pending_.insert(pending_.end(), samples.begin(), samples.end());
}

void MicCapture::onRenderFailure(int status) {
    std::lock_guard lock(stateLock_);
    ++renderFailures_;
    lastRenderStatus_ = status;
}

std::optional<double> MicCapture::wallClockMs(std::uint64_t h) const {
    if (h == 0) return std::nullopt;
    const std::uint64_t n = sys_.hostNow();
    if (n < h) return std::nullopt;
    const double lag = static_cast<double>(n - h) * sys_.timeBaseNumerator / sys_.timeBaseDenominator / 1000000.0;
    if (lag >= 5000.0) return std::nullopt;
    return sys_.wallNowMs() - lag;
}

void MicCapture::flush() {
    std::vector<float> batch;
    std::uint64_t batchHost = 0;
    std::vector<std::int16_t> out;
    int offset = 0;
    double inputRate = outputRate_;
    int failures = 0, lastStatus = 0;
    std::optional<double> effective;
    std::optional<double> backAfterMs;
    {
        std::unique_lock lock(stateLock_);
        const double now = sys_.wallNowMs();
        if (pending_.empty()) {
            const bool silent = captureStartedAt_ && !silenceSaid_ && now - lastAudioAt_ >= kSourceSilentMs;
            if (silent) silenceSaid_ = true;
            lock.unlock();
            if (silent) {
                sys_.log("no audio from '" + deviceName(inputDevice_) +
                         "' for 2 s: its source delivers nothing (suspended, or its server stalls)");
            }
            return;
        }
        const bool afterGap = silenceSaid_;
        if (afterGap) {
            backAfterMs = now - lastAudioAt_;
            silenceSaid_ = false;
        }
        lastAudioAt_ = now;
        batch = pending_;
        batchHost = pendingStartHost_;
        pending_.clear();
        out.reserve(batch.size() / 3 + 1);
        if (decimator_) {
            offset = decimator_->nextOutputOffset();
            inputRate = DEVICE_SAMPLE_RATE;
            decimator_->process(batch, out);
        } else {
            for (float x : batch) out.push_back(capture::pcm16Truncated(x));
        }
        failures = renderFailures_;
        lastStatus = lastRenderStatus_;
        renderFailures_ = 0;
        deliveredSamples_ += static_cast<std::int64_t>(out.size());
        // The rate measures the clock: what a source that stopped could not deliver is no drift, so
        // the measurement starts again once its audio is back.
        if (afterGap && !rateReported_) {
            captureStartedAt_ = now;
            deliveredSamples_ = 0;
        }
        if (!rateReported_ && captureStartedAt_) {
            const double elapsed = (now - *captureStartedAt_) / 1000.0;
            if (elapsed >= 5.0) {
                rateReported_ = true;
                const double eff = static_cast<double>(deliveredSamples_) / elapsed;
                if (std::abs(eff - outputRate_) / outputRate_ > 0.08) effective = eff;
            }
        }
    }
    if (backAfterMs) {
        char back[64];
        std::snprintf(back, sizeof back, "%.1f", *backAfterMs / 1000.0);
        sys_.log("audio from '" + deviceName(inputDevice_) + "' is back after " + back + " s without any");
    }
    if (failures > 0) {
        sys_.log("dropped " + std::to_string(failures) + " buffer(s), last status " + std::to_string(lastStatus));
    }
    if (effective) {
        char msg[256];
        std::snprintf(msg, sizeof msg,
                      "capture is delivering %.0f Hz but %d Hz was requested — the recording will drift out of sync "
                      "with the system audio",
                      *effective, outputRate_);
        sys_.log(std::string("WARNING: ") + msg);
        sys_.writer->sendJSON(capture::CaptureEvent::ofType("mic-rate-warning")
                                  .add("effective_rate", static_cast<std::int64_t>(*effective))
                                  .add("expected_rate", outputRate_)
                                  .add("message", std::string(msg)));
    }
    if (out.empty()) return;
    double t = 0;
    if (auto w = wallClockMs(batchHost)) t = *w;
    else t = sys_.wallNowMs() - static_cast<double>(batch.size()) / inputRate * 1000.0;
    t += offset / inputRate * 1000.0;
    const auto payload = capture::encodeTimedAudioPayload(t, out);
    sys_.writer->writeFrame(capture::MSG_TYPE_TIMED_AUDIO, payload);
}

}  // namespace voicetap
