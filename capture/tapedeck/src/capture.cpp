// Opening the microphone, the capture callbacks, and closing it again.
#include "command_processor.hpp"
#include "downmix.hpp"
#include "tavro/Trim.hpp"

#include <algorithm>
#include <cctype>

namespace tapedeck {

using capture::CaptureEvent;
using coreaudio::AudioDevice;
using coreaudio::AudioError;

namespace {

std::string lowered(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::vector<std::string> cleanNames(const std::vector<std::string>& names) {
    std::vector<std::string> out;
    for (const auto& n : names) {
        std::string t(tavro::trimmedAscii(n));
        if (t.empty() || lowered(t) == "default") continue;
        out.push_back(std::move(t));
    }
    return out;
}

// Shared between the command loop and the audio thread for one capture.
struct CallbackState {
    capture::Sender<AudioChunk> audio;
    std::shared_ptr<std::atomic<bool>> stop;
    std::shared_ptr<std::atomic<bool>> firstAudio;
    std::shared_ptr<std::atomic<std::uint64_t>> lastAudio;
    std::atomic<bool> endSent{false};
    std::shared_ptr<Clock> clock;
    coreaudio::StreamConfig config;
};

void forward_samples(CallbackState& st, std::vector<float> block) {
    if (st.endSent.load()) return;
    (void)st.audio.trySend(AudioChunk{std::move(block), false});  // full or closed: the block is lost
    if (st.stop->load()) {
        st.endSent.store(true);
        (void)st.audio.trySend(AudioChunk{{}, true});
    }
}

// The audio thread's side of one capture: downmix, note the time of the newest audio, forward.
coreaudio::InputDataCallback data_callback(std::shared_ptr<CallbackState> state) {
    return [state = std::move(state)](std::span<const std::uint8_t> interleaved) {
        auto block = downmix_to_mono_vec(interleaved, state->config.format, state->config.channels);
        if (!block.empty()) {
            state->firstAudio->store(true);
            // 0 and 1 are taken ("no audio yet", "stream failed"); a clock that young is not real.
            const std::int64_t ms = state->clock->monotonicMs();
            state->lastAudio->store(ms > 1 ? static_cast<std::uint64_t>(ms) : 2);
        }
        forward_samples(*state, std::move(block));
    };
}

auto error_callback(std::shared_ptr<std::atomic<std::uint64_t>> lastAudio, Log log) {
    return [lastAudio = std::move(lastAudio), log = std::move(log)](const std::string& description) {
        log("[tapedeck] Stream error: " + description);
        lastAudio->store(1);  // not 0, which means "no audio yet": the next tick sees a stall
    };
}

// A capture being opened: its writer runs, its stream is not installed yet. A failed start ends
// the writer here, so its "drain-complete" cannot land inside the next capture.
struct OpeningCapture {
    capture::Sender<AudioChunk> audioTx;
    capture::Receiver<Completion> doneRx;
    std::thread writer;
    std::shared_ptr<CallbackState> state;

    void abandon(std::unique_ptr<coreaudio::InputStream> stream) {
        stream.reset();
        state.reset();
        audioTx.reset();
        doneRx.reset();
        writer.join();
    }
};

// The channels and the writer thread of a new capture, and the state its callbacks share.
OpeningCapture open_capture(const Services& services, const coreaudio::StreamConfig& config) {
    auto audioChannel = capture::boundedChannel<AudioChunk>(CommandProcessor::kAudioChannelCapacity);
    auto doneChannel = capture::boundedChannel<Completion>(1);
    OpeningCapture opening;
    opening.audioTx = std::move(audioChannel.first);
    opening.doneRx = std::move(doneChannel.second);
    opening.writer = std::thread(writer_loop, std::move(audioChannel.second), services.out, config.sampleRate,
                                 std::move(doneChannel.first), services.log);

    auto state = std::make_shared<CallbackState>();
    state->audio = opening.audioTx;
    state->stop = std::make_shared<std::atomic<bool>>(false);
    state->firstAudio = std::make_shared<std::atomic<bool>>(false);
    state->lastAudio = std::make_shared<std::atomic<std::uint64_t>>(0);
    state->clock = services.clock;
    state->config = config;
    opening.state = std::move(state);
    return opening;
}

// Builds the stream with the capture's callbacks and plays it; none, with the writer ended, when
// either fails.
std::unique_ptr<coreaudio::InputStream> start_stream(coreaudio::AudioHost& host, const AudioDevice& device,
                                                     const coreaudio::StreamConfig& config, OpeningCapture& opening,
                                                     const Log& log) {
    coreaudio::InputDataCallback onData = data_callback(opening.state);
    auto onError = error_callback(opening.state->lastAudio, log);
    std::unique_ptr<coreaudio::InputStream> stream;
    try {
        stream = host.buildInputStream(device, config, onData, onError);
    } catch (const AudioError& e) {
        log(std::string("[tapedeck] start_capture failed: ") + e.what());
        onData = nullptr;
        opening.abandon(nullptr);
        return nullptr;
    }
    onData = nullptr;  // the stream holds its own copy; ours must not keep the channel open
    try {
        stream->play();
    } catch (const AudioError&) {
        log("[tapedeck] stream.play() failed");
        opening.abandon(std::move(stream));
        return nullptr;
    }
    return stream;
}

}  // namespace

CommandProcessor::Resolved CommandProcessor::default_device_and_config() {
    auto& h = host();
    auto device = h.defaultInputDevice();
    if (!device) throw AudioError(AudioError::Kind::DeviceNotFound, "[tapedeck] Failed to find input device");
    try {
        return Resolved{*device, h.defaultInputConfig(*device)};
    } catch (const AudioError&) {
        throw AudioError(AudioError::Kind::ConfigUnavailable, "[tapedeck] No default input config found");
    }
}

CommandProcessor::Resolved CommandProcessor::resolve_device_and_config(const std::vector<std::string>& cleaned) {
    if (cleaned.empty()) return default_device_and_config();
    auto& h = host();
    const std::vector<AudioDevice> devices = h.devices();  // an enumeration failure is the start's error
    for (std::size_t rank = 0; rank < cleaned.size(); ++rank) {
        auto it = std::find_if(devices.begin(), devices.end(), [&](const AudioDevice& d) {
            return d.supportsInput() && d.name.value_or("") == cleaned[rank];
        });
        if (it == devices.end()) continue;
        if (rank > 0) {
            log("[tapedeck] Device '" + cleaned[0] + "' unavailable; using rank-" + std::to_string(rank) +
                " fallback '" + cleaned[rank] + "'");
        }
        try {
            return Resolved{*it, h.defaultInputConfig(*it)};
        } catch (const AudioError&) {
            throw AudioError(AudioError::Kind::ConfigUnavailable, "[tapedeck] No default input config found");
        }
    }
    log("[tapedeck] None of " + std::to_string(cleaned.size()) + " ranked device(s) available (primary '" +
        cleaned[0] + "'), falling back to system default");
    return default_device_and_config();
}

std::optional<CommandProcessor::Resolved> CommandProcessor::checked_device_and_config(
    const std::vector<std::string>& cleaned) {
    Resolved r;
    try {
        r = resolve_device_and_config(cleaned);
    } catch (const AudioError& e) {
        log(std::string("[tapedeck] CRITICAL: ") + e.what());
        return std::nullopt;
    }
    if (!acceptedFormat(r.config.format)) {
        log("[tapedeck] start_capture failed: [tapedeck] Unsupported sample format " +
            std::string(coreaudio::shortName(r.config.format)));
        return std::nullopt;
    }
    return r;
}

StartOutcome CommandProcessor::try_start(std::vector<std::string> names) {
    auto& clock = *services_.clock;
    const auto t0 = clock.now();
    const auto r = checked_device_and_config(cleanNames(names));
    if (!r) return StartOutcome::Failed;

    OpeningCapture opening = open_capture(services_, r->config);
    emit(CaptureEvent()
             .add("type", "audio-config")
             .add("input_sample_rate", std::int64_t{r->config.sampleRate})
             .add("output_sample_rate", std::int64_t{kOutputRate})
             .add("channels", 1));
    auto stream = start_stream(host(), r->device, r->config, opening, services_.log);
    if (!stream) return StartOutcome::Failed;

    auto firstAudio = opening.state->firstAudio;
    audioSender_ = std::move(opening.audioTx);
    if (writer_ && writer_->joinable()) writer_->detach();
    writer_ = std::move(opening.writer);
    stopFlag_ = opening.state->stop;
    completion_ = std::move(opening.doneRx);
    lastAudio_ = opening.state->lastAudio;
    stream_ = std::move(stream);
    captureStart_ = clock.now();
    opening.state.reset();

    return wait_for_first_audio(*firstAudio, t0);
}

StartOutcome CommandProcessor::wait_for_first_audio(const std::atomic<bool>& firstAudio, Clock::Instant t0) {
    auto& clock = *services_.clock;
    const auto deadline = clock.now() + kFirstAudioWait;
    for (;;) {
        if (firstAudio.load()) {
            log("[tapedeck] start: live with audio in " + formatDuration(clock.now() - t0));
            return StartOutcome::Live;
        }
        if (clock.now() >= deadline) {
            log("[tapedeck] no audio yet after " + formatDuration(clock.now() - t0) +
                " — keeping stream, waiting for device");
            emit(CaptureEvent::ofType("capture-connecting"));
            return StartOutcome::Waiting;
        }
        clock.sleepFor(std::chrono::milliseconds(5));
    }
}

void CommandProcessor::stop_recording() {
    recordingRequested_ = false;
    rankedDevices_.clear();
    lastAudio_.reset();
    captureStart_.reset();
    failedAttempts_ = 0;
    retryDeadline_.reset();
    unrecoveredNotified_ = false;
    if (auto flag = std::exchange(stopFlag_, nullptr)) flag->store(true);
    if (completion_) {
        auto& clock = *services_.clock;
        const auto deadline = clock.now() + kDrainWait;
        for (;;) {
            std::optional<Completion> msg;
            if (completion_->tryRecv(msg) != capture::Receiver<Completion>::Status::Timeout) break;
            if (clock.now() >= deadline) break;
            clock.sleepFor(std::chrono::milliseconds(5));
        }
        completion_.reset();
    }
    release_stream_and_writer();
}

void CommandProcessor::discard_active_capture() {
    stopFlag_.reset();
    completion_.reset();
    lastAudio_.reset();
    captureStart_.reset();
    release_stream_and_writer();
}

// The stream stops delivering first; the writer ends once the last sender is gone.
void CommandProcessor::release_stream_and_writer() {
    if (stream_) {
        try {
            stream_->pause();
        } catch (const AudioError&) {
        }
        stream_.reset();
    }
    audioSender_.reset();
    if (writer_) {
        if (writer_->joinable()) writer_->join();
        writer_.reset();
    }
}

}  // namespace tapedeck
