#include "command_processor.hpp"

#include <algorithm>

namespace tapedeck {

using capture::CaptureEvent;

CommandProcessor::CommandProcessor(Services services) : services_(std::move(services)) {}

CommandProcessor::~CommandProcessor() {
    // Exit path: no draining, no waiting for the writer.
    stream_.reset();
    audioSender_.reset();
    completion_.reset();
    if (writer_ && writer_->joinable()) writer_->detach();
    if (loopback_ && loopback_->joinable()) loopback_->detach();
}

coreaudio::AudioHost& CommandProcessor::host() {
    if (!host_) host_ = services_.makeHost();
    return *host_;
}

void CommandProcessor::warmUp() {
    const auto t0 = services_.clock->now();
    auto& h = host();
    if (auto dev = h.defaultInputDevice()) {
        try {
            (void)h.defaultInputConfig(*dev);
        } catch (const coreaudio::AudioError&) {
        }
    }
    log("[tapedeck] CoreAudio warmup in " + formatDuration(services_.clock->now() - t0));
}

void CommandProcessor::handle(const Command& command) {
    std::visit(
        [this](const auto& c) {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, Start>) start(c);
            else if constexpr (std::is_same_v<T, Stop>) stop_recording();
            else if constexpr (std::is_same_v<T, ListDevices>) listDevices();
            else if constexpr (std::is_same_v<T, GetDeviceConfig>) getDeviceConfig(c);
            else if constexpr (std::is_same_v<T, StartLoopback>) startLoopback();
            else if constexpr (std::is_same_v<T, StopLoopback>) stop_loopback();
        },
        command);
}

void CommandProcessor::start(const Start& s) {
    stop_recording();
    auto ranked = rankedNames(s);
    recordingRequested_ = true;
    rankedDevices_ = ranked;
    failedAttempts_ = 0;
    retryDeadline_.reset();
    unrecoveredNotified_ = false;
    if (try_start(ranked) != StartOutcome::Failed) return;
    log("[tapedeck] rebuilding audio host and retrying");
    discardHost();
    if (try_start(ranked) != StartOutcome::Failed) return;
    log("[tapedeck] could not build an input stream; watchdog will retry");
    emit(CaptureEvent::ofType("capture-connecting"));
}

void CommandProcessor::listDevices() {
    std::vector<std::string> names;
    try {
        for (const auto& d : host().devices()) {
            if (d.supportsInput()) names.push_back(d.name.value_or("Unknown Device"));
        }
    } catch (const coreaudio::AudioError&) {
        names.clear();
    }
    emit(CaptureEvent().add("type", "device-list").add("devices", names));
}

void CommandProcessor::getDeviceConfig(const GetDeviceConfig& request) {
    std::uint32_t rate = kOutputRate;
    try {
        auto& audioHost = host();
        std::optional<coreaudio::AudioDevice> device;
        std::string lower = request.deviceName.value_or("");
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        if (!request.deviceName || request.deviceName->empty() || lower == "default") {
            device = audioHost.defaultInputDevice();
        } else {
            for (const auto& candidate : audioHost.devices()) {
                if (candidate.supportsInput() && candidate.name && *candidate.name == *request.deviceName) {
                    device = candidate;
                    break;
                }
            }
        }
        if (device) {
            for (const auto& config : audioHost.supportedInputConfigs(*device)) {
                if (config.channels != 0) {
                    rate = config.maxSampleRate;
                    break;
                }
            }
        }
    } catch (const coreaudio::AudioError&) {
        rate = kOutputRate;
    }
    emit(CaptureEvent()
             .add("type", "audio-config")
             .add("input_sample_rate", std::int64_t{rate})
             .add("output_sample_rate", std::int64_t{kOutputRate})
             .add("channels", 1));
}

void CommandProcessor::startLoopback() {
    stop_loopback();
    loopbackStop_ = std::make_shared<std::atomic<bool>>(false);
    loopback_.emplace(run_loopback, services_.out, loopbackStop_, services_.log);
    log("[tapedeck] loopback capture started");
}

void CommandProcessor::stop_loopback() {
    if (auto flag = std::exchange(loopbackStop_, nullptr)) flag->store(true);
    if (loopback_) {
        if (loopback_->joinable()) loopback_->join();
        loopback_.reset();
    }
    log("[tapedeck] loopback capture stopped");
}

Clock::Duration backoffFor(std::uint32_t failedAttempts) {
    using std::chrono::seconds;
    switch (failedAttempts) {
        case 0: return seconds(2);
        case 1: return seconds(4);
        case 2: return seconds(8);
        default: return seconds(10);
    }
}

}  // namespace tapedeck
