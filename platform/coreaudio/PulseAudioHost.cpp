#include "coreaudio/PulseAudioHost.hpp"

#include "coreaudio/PulseConnection.hpp"
#include "coreaudio/PulseQuery.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cmath>
#include <cstring>

namespace coreaudio {

using pulse::Locked;
using pulse::PulseConnection;

namespace {

struct ServerDefaults {
    std::string source;
    std::string sink;
};

struct SourceRecord {
    AudioDevice device;
    pa_sample_spec spec{};
};

std::optional<SampleFormat> fromPulse(pa_sample_format_t f) {
    switch (f) {
        case PA_SAMPLE_U8: return SampleFormat::U8;
        // The server decodes companded and big-endian samples for us.
        case PA_SAMPLE_ALAW:
        case PA_SAMPLE_ULAW:
        case PA_SAMPLE_S16LE:
        case PA_SAMPLE_S16BE: return SampleFormat::I16;
        case PA_SAMPLE_FLOAT32LE:
        case PA_SAMPLE_FLOAT32BE: return SampleFormat::F32;
        case PA_SAMPLE_S32LE:
        case PA_SAMPLE_S32BE: return SampleFormat::I32;
        case PA_SAMPLE_S24LE:
        case PA_SAMPLE_S24BE:
        case PA_SAMPLE_S24_32LE:
        case PA_SAMPLE_S24_32BE: return SampleFormat::I24;
        default: return std::nullopt;
    }
}

std::optional<pa_sample_format_t> toPulse(SampleFormat f) {
    switch (f) {
        case SampleFormat::U8: return PA_SAMPLE_U8;
        case SampleFormat::I16: return PA_SAMPLE_S16LE;
        case SampleFormat::I24: return PA_SAMPLE_S24LE;
        case SampleFormat::I32: return PA_SAMPLE_S32LE;
        case SampleFormat::F32: return PA_SAMPLE_FLOAT32LE;
        default: return std::nullopt;
    }
}

std::optional<std::string> readableName(const char* description) {
    if (!description) return std::nullopt;
    // Names go into JSON events: keep only valid UTF-8.
    if (!pa_utf8_valid(description)) {
        char* fixed = pa_utf8_filter(description);
        if (!fixed) return std::nullopt;
        std::string s(fixed);
        pa_xfree(fixed);
        return s;
    }
    return std::string(description);
}

AudioError unavailable(const PulseConnection& c) {
    return AudioError(AudioError::Kind::ServerUnavailable, c.lastError());
}

void requireConnected(PulseConnection& c) {
    if (!c.connected()) throw unavailable(c);
}

std::vector<SourceRecord> listSources(PulseConnection& c) {
    std::vector<SourceRecord> out;
    Locked lock(c);
    requireConnected(c);
    const bool ok = pulse::forEachInfo<pa_source_info>(c, pa_context_get_source_info_list, [&](const pa_source_info& i) {
        SourceRecord r;
        r.device.index = i.index;
        r.device.uid = i.name ? i.name : "";
        r.device.name = readableName(i.description);
        r.device.direction = AudioDevice::Direction::Input;
        r.device.isMonitor = i.monitor_of_sink != PA_INVALID_INDEX;
        if (r.device.isMonitor && i.monitor_of_sink_name) r.device.monitorOfUid = i.monitor_of_sink_name;
        r.spec = i.sample_spec;
        r.device.running = i.state == PA_SOURCE_RUNNING;
        out.push_back(std::move(r));
    });
    if (!ok) throw AudioError(AudioError::Kind::Operation, "cannot list audio inputs: " + c.lastError());
    return out;
}

// Beside listSources over the same walk: a sink record has no monitor and no sample spec to keep.
std::vector<AudioDevice> listSinks(PulseConnection& c) {
    std::vector<AudioDevice> out;
    Locked lock(c);
    requireConnected(c);
    const bool ok = pulse::forEachInfo<pa_sink_info>(c, pa_context_get_sink_info_list, [&](const pa_sink_info& i) {
        AudioDevice d;
        d.index = i.index;
        d.uid = i.name ? i.name : "";
        d.name = readableName(i.description);
        d.direction = AudioDevice::Direction::Output;
        d.running = i.state == PA_SINK_RUNNING;
        out.push_back(std::move(d));
    });
    if (!ok) throw AudioError(AudioError::Kind::Operation, "cannot list audio outputs: " + c.lastError());
    return out;
}

std::optional<ServerDefaults> serverDefaults(PulseConnection& c) {
    struct State {
        ServerDefaults d;
        bool got = false;
    } st;
    Locked lock(c);
    if (!c.connected()) return std::nullopt;
    auto cb = [](pa_context*, const pa_server_info* i, void* ud) {
        auto* s = static_cast<State*>(ud);
        if (!i) return;
        s->d.source = i->default_source_name ? i->default_source_name : "";
        s->d.sink = i->default_sink_name ? i->default_sink_name : "";
        s->got = true;
    };
    if (!c.finish(pa_context_get_server_info(c.context(), cb, &st)) || !st.got) return std::nullopt;
    return st.d;
}

std::optional<pa_sample_spec> sourceSpec(PulseConnection& c, const AudioDevice& device) {
    std::optional<pa_sample_spec> spec;
    Locked lock(c);
    requireConnected(c);
    pulse::forEachInfo<pa_source_info>(
        c,
        [&](pa_context* context, pa_source_info_cb_t cb, void* userdata) {
            return pa_context_get_source_info_by_name(context, device.uid.c_str(), cb, userdata);
        },
        [&](const pa_source_info& i) { spec = i.sample_spec; });
    return spec;
}

// ---------------------------------------------------------------------------------------------------

class PulseInputStream final : public InputStream {
public:
    PulseInputStream(std::shared_ptr<PulseConnection> connection, InputDataCallback onData,
                     StreamErrorCallback onError, std::size_t frameBytes)
        : connection_(std::move(connection)), onData_(std::move(onData)), onError_(std::move(onError)),
          frameBytes_(frameBytes) {}

    ~PulseInputStream() override {
        {
            Locked lock(*connection_);
            if (stream_) {
                closing_ = true;
                pa_stream_set_read_callback(stream_, nullptr, nullptr);
                pa_stream_set_state_callback(stream_, nullptr, nullptr);
                pa_stream_disconnect(stream_);
                pa_stream_unref(stream_);
                stream_ = nullptr;
            }
        }
        // Callbacks (and whatever they own) go only after the event thread can no longer call them.
        onData_ = nullptr;
        onError_ = nullptr;
    }

    void connect(const AudioDevice& device, const pa_sample_spec& spec) {
        Locked lock(*connection_);
        requireConnected(*connection_);
        stream_ = pa_stream_new(connection_->context(), "Microphone", &spec, nullptr);
        if (!stream_) {
            throw AudioError(AudioError::Kind::StreamBuild,
                             std::string("cannot create stream: ") + pa_strerror(pa_context_errno(connection_->context())));
        }
        pa_stream_set_state_callback(stream_, &PulseInputStream::onState, this);
        pa_stream_set_read_callback(stream_, &PulseInputStream::onRead, this);
        // Small fragments keep latency near what a hardware input callback gives.
        pa_buffer_attr attr;
        std::memset(&attr, 0xff, sizeof attr);
        attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(20 * PA_USEC_PER_MSEC, &spec));
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE |
                                                          PA_STREAM_START_CORKED);
        if (pa_stream_connect_record(stream_, device.uid.c_str(), &attr, flags) < 0) {
            throw AudioError(AudioError::Kind::StreamBuild,
                             std::string("cannot connect stream: ") + pa_strerror(pa_context_errno(connection_->context())));
        }
        connection_->waitLocked([this] {
            auto s = pa_stream_get_state(stream_);
            return s == PA_STREAM_READY || s == PA_STREAM_FAILED || s == PA_STREAM_TERMINATED;
        });
        if (pa_stream_get_state(stream_) != PA_STREAM_READY) {
            throw AudioError(AudioError::Kind::StreamBuild,
                             std::string("cannot open input '") + device.uid + "': " +
                                 pa_strerror(pa_context_errno(connection_->context())));
        }
        ready_ = true;
    }

    void play() override { cork(false, AudioError::Kind::StreamPlay); }
    void pause() override { cork(true, AudioError::Kind::Operation); }

private:
    void cork(bool on, AudioError::Kind kind) {
        Locked lock(*connection_);
        if (!stream_ || pa_stream_get_state(stream_) != PA_STREAM_READY) {
            throw AudioError(kind, "stream is not open");
        }
        auto cb = [](pa_stream*, int success, void* ud) { *static_cast<int*>(ud) = success ? 1 : 0; };
        int result = -1;
        if (!connection_->finish(pa_stream_cork(stream_, on ? 1 : 0, cb, &result)) || result != 1) {
            throw AudioError(kind, std::string(on ? "cannot pause stream: " : "cannot start stream: ") +
                                       pa_strerror(pa_context_errno(connection_->context())));
        }
    }

    static void onState(pa_stream* s, void* ud) {
        auto* self = static_cast<PulseInputStream*>(ud);
        const auto state = pa_stream_get_state(s);
        if (!self->ready_ || self->closing_ || self->errorSent_) return;
        if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
            self->errorSent_ = true;
            const int err = pa_context_errno(pa_stream_get_context(s));
            std::string what = "input stream ended";
            if (err) what += std::string(": ") + pa_strerror(err);
            if (self->onError_) self->onError_(what);
        }
    }

    static void onRead(pa_stream* s, std::size_t, void* ud) {
        auto* self = static_cast<PulseInputStream*>(ud);
        const void* data = nullptr;
        std::size_t n = 0;
        while (pa_stream_readable_size(s) > 0) {
            if (pa_stream_peek(s, &data, &n) < 0 || n == 0) break;
            if (data) self->deliver(static_cast<const std::uint8_t*>(data), n);
            pa_stream_drop(s);
        }
    }

    void deliver(const std::uint8_t* p, std::size_t n) {
        if (!onData_) return;
        // The server normally hands out whole frames; keep any split frame for the next fragment.
        if (partial_.empty() && n % frameBytes_ == 0) {
            onData_(std::span<const std::uint8_t>(p, n));
            return;
        }
        partial_.insert(partial_.end(), p, p + n);
        const std::size_t whole = partial_.size() - partial_.size() % frameBytes_;
        if (whole == 0) return;
        std::vector<std::uint8_t> out(partial_.begin(), partial_.begin() + static_cast<std::ptrdiff_t>(whole));
        partial_.erase(partial_.begin(), partial_.begin() + static_cast<std::ptrdiff_t>(whole));
        onData_(out);
    }

    std::shared_ptr<PulseConnection> connection_;
    InputDataCallback onData_;
    StreamErrorCallback onError_;
    std::size_t frameBytes_;
    pa_stream* stream_ = nullptr;
    bool ready_ = false;
    bool closing_ = false;
    bool errorSent_ = false;
    std::vector<std::uint8_t> partial_;
};

}  // namespace

// ---------------------------------------------------------------------------------------------------

PulseAudioHost::PulseAudioHost(const std::string& clientName)
    : connection_(std::make_shared<PulseConnection>(clientName)) {}

PulseAudioHost::~PulseAudioHost() = default;

bool PulseAudioHost::connected() const {
    Locked lock(*connection_);
    return connection_->connected();
}

std::string PulseAudioHost::lastError() const {
    Locked lock(*connection_);
    return connection_->lastError();
}

std::vector<AudioDevice> PulseAudioHost::devices() {
    std::vector<AudioDevice> out;
    for (auto& s : listSources(*connection_)) out.push_back(std::move(s.device));
    for (auto& d : listSinks(*connection_)) out.push_back(std::move(d));
    return out;
}

std::optional<AudioDevice> PulseAudioHost::defaultInputDevice() {
    auto defaults = serverDefaults(*connection_);
    if (!defaults || defaults->source.empty()) return std::nullopt;
    try {
        for (auto& s : listSources(*connection_)) {
            if (s.device.uid == defaults->source && s.device.supportsInput()) return s.device;
        }
    } catch (const AudioError&) {
    }
    return std::nullopt;
}

std::optional<AudioDevice> PulseAudioHost::defaultOutputDevice() {
    auto defaults = serverDefaults(*connection_);
    if (!defaults || defaults->sink.empty()) return std::nullopt;
    try {
        for (auto& d : listSinks(*connection_)) {
            if (d.uid == defaults->sink) return d;
        }
    } catch (const AudioError&) {
    }
    return std::nullopt;
}

StreamConfig PulseAudioHost::defaultInputConfig(const AudioDevice& device) {
    if (device.direction != AudioDevice::Direction::Input) {
        throw AudioError(AudioError::Kind::ConfigUnavailable, "not an input device");
    }
    auto spec = sourceSpec(*connection_, device);
    if (!spec) throw AudioError(AudioError::Kind::ConfigUnavailable, "input '" + device.uid + "' is gone");
    auto format = fromPulse(spec->format);
    if (!format) throw AudioError(AudioError::Kind::ConfigUnavailable, "input format not known");
    StreamConfig c;
    c.channels = static_cast<std::uint16_t>(spec->channels);
    c.sampleRate = spec->rate;
    c.format = *format;
    return c;
}

std::vector<SupportedConfigRange> PulseAudioHost::supportedInputConfigs(const AudioDevice& device) {
    // The server converts any request, but the device's own format is the one that costs nothing.
    const StreamConfig c = defaultInputConfig(device);
    return {SupportedConfigRange{c.channels, c.sampleRate, c.sampleRate, c.format}};
}

std::unique_ptr<InputStream> PulseAudioHost::buildInputStream(const AudioDevice& device, const StreamConfig& config,
                                                              InputDataCallback onData, StreamErrorCallback onError) {
    auto format = toPulse(config.format);
    if (!format) {
        throw AudioError(AudioError::Kind::StreamBuild,
                         "sample format " + std::string(shortName(config.format)) + " is not available from the server");
    }
    pa_sample_spec spec{*format, config.sampleRate, static_cast<std::uint8_t>(config.channels)};
    if (config.channels == 0 || config.channels > PA_CHANNELS_MAX || !pa_sample_spec_valid(&spec)) {
        throw AudioError(AudioError::Kind::StreamBuild, "stream configuration not valid");
    }
    auto stream = std::make_unique<PulseInputStream>(connection_, std::move(onData), std::move(onError),
                                                     pa_frame_size(&spec));
    stream->connect(device, spec);
    return stream;
}

std::vector<RecordingClient> PulseAudioHost::recordingClients() {
    std::vector<RecordingClient> out;
    Locked lock(*connection_);
    requireConnected(*connection_);
    const bool ok = pulse::forEachInfo<pa_source_output_info>(
        *connection_, pa_context_get_source_output_info_list, [&](const pa_source_output_info& i) {
            RecordingClient r;
            r.index = i.index;
            r.deviceIndex = i.source;
            if (const auto pid = pulse::processIdOf(i.proplist)) r.processId = *pid;
            if (const char* name = pa_proplist_gets(i.proplist, PA_PROP_APPLICATION_NAME)) r.applicationName = name;
            out.push_back(std::move(r));
        });
    if (!ok) throw AudioError(AudioError::Kind::Operation, "cannot list recording clients: " + connection_->lastError());
    return out;
}

namespace {

struct LevelInfo {
    pa_cvolume volume{};
    bool muted = false;
    bool got = false;
};

LevelInfo readLevel(PulseConnection& c, const AudioDevice& device) {
    LevelInfo st;
    Locked lock(c);
    requireConnected(c);
    const auto take = [&](const auto& i) {
        st.volume = i.volume;
        st.muted = i.mute != 0;
        st.got = true;
    };
    const char* uid = device.uid.c_str();
    if (device.direction == AudioDevice::Direction::Output) {
        pulse::forEachInfo<pa_sink_info>(
            c, [&](pa_context* context, pa_sink_info_cb_t cb, void* ud) {
                return pa_context_get_sink_info_by_name(context, uid, cb, ud);
            }, take);
    } else {
        pulse::forEachInfo<pa_source_info>(
            c, [&](pa_context* context, pa_source_info_cb_t cb, void* ud) {
                return pa_context_get_source_info_by_name(context, uid, cb, ud);
            }, take);
    }
    if (!st.got) throw AudioError(AudioError::Kind::DeviceNotFound, "device '" + device.uid + "' is gone");
    return st;
}

template <class Start>
void runSetter(PulseConnection& c, const std::string& what, Start start) {
    Locked lock(c);
    requireConnected(c);
    int ok = 0;
    auto cb = [](pa_context*, int success, void* ud) { *static_cast<int*>(ud) = success; };
    if (!c.finish(start(cb, &ok)) || !ok) {
        throw AudioError(AudioError::Kind::Operation, what + ": " + pa_strerror(pa_context_errno(c.context())));
    }
}

}  // namespace

VolumeState PulseAudioHost::volume(const AudioDevice& device) {
    const LevelInfo info = readLevel(*connection_, device);
    return VolumeState{static_cast<float>(pa_cvolume_avg(&info.volume)) / static_cast<float>(PA_VOLUME_NORM),
                       info.muted};
}

void PulseAudioHost::setVolume(const AudioDevice& device, float volume) {
    const LevelInfo info = readLevel(*connection_, device);
    const double raw = std::clamp(static_cast<double>(volume), 0.0, static_cast<double>(PA_VOLUME_MAX) / PA_VOLUME_NORM) *
                       PA_VOLUME_NORM;
    pa_cvolume cv = info.volume;
    pa_cvolume_set(&cv, info.volume.channels, static_cast<pa_volume_t>(std::lround(raw)));
    const bool output = device.direction == AudioDevice::Direction::Output;
    runSetter(*connection_, "cannot set volume of '" + device.uid + "'", [&](pa_context_success_cb_t cb, int* ok) {
        return output ? pa_context_set_sink_volume_by_name(connection_->context(), device.uid.c_str(), &cv, cb, ok)
                      : pa_context_set_source_volume_by_name(connection_->context(), device.uid.c_str(), &cv, cb, ok);
    });
}

void PulseAudioHost::setMuted(const AudioDevice& device, bool muted) {
    const bool output = device.direction == AudioDevice::Direction::Output;
    runSetter(*connection_, "cannot set mute of '" + device.uid + "'", [&](pa_context_success_cb_t cb, int* ok) {
        return output
                   ? pa_context_set_sink_mute_by_name(connection_->context(), device.uid.c_str(), muted ? 1 : 0, cb, ok)
                   : pa_context_set_source_mute_by_name(connection_->context(), device.uid.c_str(), muted ? 1 : 0, cb, ok);
    });
}

std::vector<float> PulseAudioHost::channelVolumes(const AudioDevice& device) {
    const LevelInfo info = readLevel(*connection_, device);
    std::vector<float> out;
    for (unsigned i = 0; i < info.volume.channels; ++i)
        out.push_back(static_cast<float>(static_cast<double>(info.volume.values[i]) / PA_VOLUME_NORM));
    return out;
}

void PulseAudioHost::setChannelVolume(const AudioDevice& device, unsigned channel, float volume) {
    const LevelInfo info = readLevel(*connection_, device);
    if (channel >= info.volume.channels)
        throw AudioError(AudioError::Kind::Operation, "device '" + device.uid + "' has no channel " + std::to_string(channel));
    const double raw = std::clamp(static_cast<double>(volume), 0.0, static_cast<double>(PA_VOLUME_MAX) / PA_VOLUME_NORM) *
                       PA_VOLUME_NORM;
    pa_cvolume cv = info.volume;
    cv.values[channel] = static_cast<pa_volume_t>(std::lround(raw));
    const bool output = device.direction == AudioDevice::Direction::Output;
    runSetter(*connection_, "cannot set volume of '" + device.uid + "'", [&](pa_context_success_cb_t cb, int* ok) {
        return output ? pa_context_set_sink_volume_by_name(connection_->context(), device.uid.c_str(), &cv, cb, ok)
                      : pa_context_set_source_volume_by_name(connection_->context(), device.uid.c_str(), &cv, cb, ok);
    });
}

ChangeSubscription::ChangeSubscription(std::shared_ptr<PulseConnection> connection, int id)
    : connection_(std::move(connection)), id_(id) {}

ChangeSubscription::~ChangeSubscription() {
    Locked lock(*connection_);
    connection_->removeListener(id_);
}

std::unique_ptr<ChangeSubscription> PulseAudioHost::subscribe(std::function<void(const DeviceChange&)> onChange) {
    Locked lock(*connection_);
    requireConnected(*connection_);
    const int id = connection_->addListener([cb = std::move(onChange)](unsigned type, std::uint32_t index) {
        DeviceChange change;
        change.index = index;
        switch (type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) {
            case PA_SUBSCRIPTION_EVENT_SOURCE: change.what = DeviceChange::What::Input; break;
            case PA_SUBSCRIPTION_EVENT_SINK: change.what = DeviceChange::What::Output; break;
            case PA_SUBSCRIPTION_EVENT_SOURCE_OUTPUT: change.what = DeviceChange::What::RecordingClient; break;
            case PA_SUBSCRIPTION_EVENT_SERVER: change.what = DeviceChange::What::Server; break;
            default: return;
        }
        switch (type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) {
            case PA_SUBSCRIPTION_EVENT_NEW: change.kind = DeviceChange::Kind::Added; break;
            case PA_SUBSCRIPTION_EVENT_REMOVE: change.kind = DeviceChange::Kind::Removed; break;
            default: change.kind = DeviceChange::Kind::Changed; break;
        }
        cb(change);
    });
    return std::make_unique<ChangeSubscription>(connection_, id);
}

std::unique_ptr<AudioHost> createSystemHost(const std::string& clientName) {
    return std::make_unique<PulseAudioHost>(clientName);
}

}  // namespace coreaudio
