#include "coreaudio/EchoCanceller.hpp"

#include "coreaudio/CaptureUnit.hpp"

#include <webrtc/common.h>
#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <algorithm>

namespace coreaudio {

struct EchoCanceller::Library {
    std::unique_ptr<webrtc::AudioProcessing> apm;
    webrtc::StreamConfig stream;
};

bool EchoCanceller::supportsRate(std::uint32_t sampleRate) {
    return sampleRate >= kMinSampleRate && sampleRate <= kMaxSampleRate && sampleRate % 100 == 0;
}

EchoCanceller::EchoCanceller(std::uint32_t sampleRate, Output output)
    : rate_(sampleRate), frame_(sampleRate / 100), output_(std::move(output)), lib_(std::make_unique<Library>()) {
    using Stage = CaptureUnitError::Stage;
    // The library aborts the process on rates its resampler cannot take: refuse them first.
    if (!supportsRate(sampleRate)) {
        throw CaptureUnitError(Stage::Property, "set capture format", webrtc::AudioProcessing::kBadSampleRateError,
                               "the echo canceller cannot run at " + std::to_string(sampleRate) + " Hz");
    }
    webrtc::Config config;
    // Loudspeaker paths are long and their latency is only estimated: a longer filter and the
    // library's own delay tracking keep the echo inside the filter's reach.
    config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(true));
    config.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(true));
    lib_->apm.reset(webrtc::AudioProcessing::Create(config));
    if (!lib_->apm) {
        throw CaptureUnitError(Stage::Instantiate, "", webrtc::AudioProcessing::kCreationFailedError,
                               "cannot create the echo canceller");
    }
    lib_->stream = webrtc::StreamConfig(static_cast<int>(sampleRate), 1);
    webrtc::ProcessingConfig processing;
    for (auto& s : processing.streams) s = lib_->stream;
    int status = lib_->apm->Initialize(processing);
    if (status == webrtc::AudioProcessing::kNoError) {
        status = lib_->apm->echo_cancellation()->enable_drift_compensation(false);
    }
    if (status == webrtc::AudioProcessing::kNoError) status = lib_->apm->echo_cancellation()->Enable(true);
    if (status != webrtc::AudioProcessing::kNoError) {
        throw CaptureUnitError(Stage::Initialize, "", status, "the echo canceller did not start");
    }
    reference_.buf.reserve(frame_);
    capture_.buf.reserve(frame_);
    out_.resize(frame_);
}

EchoCanceller::~EchoCanceller() = default;

template <typename Each>
void EchoCanceller::frame(Framer& f, std::span<const float> samples, std::uint64_t hostTime, Each&& each) {
    const std::uint64_t frameNs = 10'000'000ull;
    std::size_t at = 0;
    while (at < samples.size()) {
        if (f.buf.empty()) {
            f.host = hostTime ? hostTime + at * 1'000'000'000ull / rate_ : 0;
        }
        const std::size_t take = std::min(frame_ - f.buf.size(), samples.size() - at);
        f.buf.insert(f.buf.end(), samples.begin() + static_cast<std::ptrdiff_t>(at),
                     samples.begin() + static_cast<std::ptrdiff_t>(at + take));
        at += take;
        if (f.buf.size() == frame_) {
            each(std::span<float>(f.buf), f.host);
            f.buf.clear();
            if (f.host) f.host += frameNs;
        }
    }
}

void EchoCanceller::addReference(std::span<const float> samples, std::uint64_t hostTime) {
    frame(reference_, samples, hostTime, [this](std::span<float> frame, std::uint64_t host) {
        const float* src = frame.data();
        float* dst = frame.data();
        // Analysis only: a failure leaves this frame out of the reference and nothing else.
        if (lib_->apm->ProcessReverseStream(&src, lib_->stream, lib_->stream, &dst) ==
            webrtc::AudioProcessing::kNoError) {
            lastReferenceHost_ = host;
            ++referenceFrames_;
        }
    });
}

void EchoCanceller::addCapture(std::span<const float> samples, std::uint64_t hostTime) {
    frame(capture_, samples, hostTime, [this](std::span<float> frame, std::uint64_t host) { processCapture(frame, host); });
}

void EchoCanceller::processCapture(std::span<float> frame, std::uint64_t hostTime) {
    // The echo of the newest reference frame reaches the microphone once it has been played; the
    // library wants that lead over the frame being processed (it refines it itself).
    if (lastReferenceHost_ && hostTime) {
        const double ms = (static_cast<double>(lastReferenceHost_) + static_cast<double>(playbackLatencyNs_) -
                           static_cast<double>(hostTime)) / 1e6;
        delayMs_ = static_cast<int>(std::clamp(ms, 0.0, static_cast<double>(kMaxStreamDelayMs)));
    }
    lib_->apm->set_stream_delay_ms(delayMs_);
    const float* src = frame.data();
    float* dst = out_.data();
    const int status = lib_->apm->ProcessStream(&src, lib_->stream, lib_->stream, &dst);
    // A frame the library could not process goes out as it came, never as a gap.
    output_(status == webrtc::AudioProcessing::kNoError ? std::span<const float>(out_) : std::span<const float>(frame),
            hostTime);
}

}  // namespace coreaudio
