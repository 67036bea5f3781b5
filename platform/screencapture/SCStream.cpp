#include "screencapture/SCStream.hpp"

#include "coreaudio/CaptureUnit.hpp"
#include "coreaudio/HostClock.hpp"
#include "coreaudio/PulseAudioHost.hpp"
#include "tavro/SerialQueue.hpp"

#include <cstring>
#include <deque>
#include <mutex>

namespace screencapture {

namespace {
constexpr int kKilledByServerUser = 12;  // the server's "entity killed" code
constexpr std::size_t kMaxQueued = 256;  // about five seconds of 20 ms buffers
}  // namespace

double hostClockSeconds() { return static_cast<double>(coreaudio::hostTimeNow()) / 1e9; }

std::vector<SCDisplay> shareableDisplays(coreaudio::PulseAudioHost& host) {
    std::vector<SCDisplay> out;
    try {
        const auto def = host.defaultOutputDevice();
        for (const auto& d : host.devices()) {
            if (!d.isMonitor) continue;
            SCDisplay s{d.monitorOfUid, d.uid};
            if (def && d.monitorOfUid == def->uid) out.insert(out.begin(), s);
            else out.push_back(s);
        }
    } catch (const coreaudio::AudioError& e) {
        throw SCError("loopgrab", 2, e.what());
    }
    return out;
}

struct SCStream::Impl {
    coreaudio::PulseAudioHost* host = nullptr;
    SCDisplay display;
    SCStreamConfiguration config;
    OutputHandler onAudio;
    StopHandler onStop;
    std::unique_ptr<coreaudio::CaptureUnit> unit;
    std::mutex mutex;
    std::size_t queued = 0;
    bool stopped = false;
    // Last, so it finishes its blocks before anything they touch goes.
    tavro::SerialQueue audioQueue{"audio-capture"};
};

SCStream::SCStream(coreaudio::PulseAudioHost& host, SCDisplay display, SCStreamConfiguration config,
                   OutputHandler onAudio, StopHandler onStop)
    : impl_(std::make_shared<Impl>()) {
    impl_->host = &host;
    impl_->display = std::move(display);
    impl_->config = config;
    impl_->onAudio = std::move(onAudio);
    impl_->onStop = std::move(onStop);
}

SCStream::~SCStream() { stopCapture(); }

void SCStream::startCapture() {
    coreaudio::CaptureUnitConfig config;
    config.inputUid = impl_->display.monitorUid;
    config.sampleRate = static_cast<std::uint32_t>(impl_->config.sampleRate);
    config.maxFramesPerSlice = 1u << 20;
    std::weak_ptr<Impl> weak = impl_;
    config.onFailure = [weak](int status) {
        auto self = weak.lock();
        if (!self) return;
        // Reported off the audio event thread, which the handler may need.
        self->audioQueue.async([self, status] {
            {
                std::lock_guard lock(self->mutex);
                if (self->stopped) return;
            }
            // The server ends our recording both when someone stops it and when the output goes away;
            // only a recording ended while its output is still there was stopped by someone.
            bool outputStillThere = false;
            try {
                for (const auto& device : self->host->devices()) outputStillThere = outputStillThere || device.uid == self->display.monitorUid;
            } catch (const coreaudio::AudioError&) {
            }
            if (status == kKilledByServerUser && outputStillThere) {
                self->onStop(SCError(kStreamErrorDomain, kUserStoppedCode, "the capture was stopped by the user"));
            } else if (status == kKilledByServerUser) {
                self->onStop(SCError(kStreamErrorDomain, -3815, "the captured output went away"));
            } else {
                self->onStop(SCError(kStreamErrorDomain, -3805, "the audio stream ended (server error " +
                                                                    std::to_string(status) + ")"));
            }
        });
    };
    Impl* raw = impl_.get();
    auto onInput = [raw](std::span<const float> samples, std::uint64_t hostTime) {
        {
            std::lock_guard lock(raw->mutex);
            // A reader that falls far behind loses buffers rather than stalling the audio server.
            if (raw->stopped || raw->queued >= kMaxQueued) return;
            ++raw->queued;
        }
        AudioSampleBuffer buffer;
        buffer.sampleRate = raw->config.sampleRate;
        buffer.presentationTimeValid = hostTime != 0;
        buffer.presentationTimeSeconds = static_cast<double>(hostTime) / 1e9;
        buffer.buffers.emplace_back(samples.size() * sizeof(float));
        std::memcpy(buffer.buffers.back().data(), samples.data(), buffer.buffers.back().size());
        raw->audioQueue.async([raw, buffer = std::move(buffer)] {
            {
                std::lock_guard lock(raw->mutex);
                --raw->queued;
                if (raw->stopped) return;
            }
            raw->onAudio(buffer);
        });
    };
    try {
        auto unit = std::make_unique<coreaudio::CaptureUnit>(*impl_->host, config, onInput);
        unit->start();
        impl_->unit = std::move(unit);
    } catch (const coreaudio::CaptureUnitError& error) {
        throw SCError(kStreamErrorDomain, -3802, std::string("cannot capture system audio: ") + error.what() + " (" +
                                                     std::to_string(error.status()) + ")");
    }
}

void SCStream::stopCapture() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopped = true;
    }
    impl_->unit.reset();
    // Let a handler already running finish before we return.
    if (!impl_->audioQueue.isCurrent()) impl_->audioQueue.sync([] {});
}

}  // namespace screencapture
