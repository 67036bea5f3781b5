#include "coreaudio/CaptureUnit.hpp"

#include "coreaudio/EchoCanceller.hpp"
#include "coreaudio/HostClock.hpp"
#include "coreaudio/PulseAudioHost.hpp"
#include "coreaudio/PulseConnection.hpp"
#include "coreaudio/PulseQuery.hpp"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cstring>

namespace coreaudio {

using pulse::Locked;

namespace {

constexpr pa_usec_t kLatencyRefreshUsec = PA_USEC_PER_SEC;

// Hands every readable piece of a record stream to `each` with the host time of its first frame.
template <typename Each>
void readAll(pa_stream* s, std::uint32_t rate, Each&& each) {
    // Age of the oldest unread frame, before the read moves on.
    std::uint64_t host = 0;
    pa_usec_t latency = 0;
    int negative = 0;
    if (pa_stream_get_latency(s, &latency, &negative) == 0) {
        const std::uint64_t now = hostTimeNow();
        const std::uint64_t age = negative ? 0 : static_cast<std::uint64_t>(latency) * 1000u;
        host = age < now ? now - age : 0;
    }
    const void* data = nullptr;
    std::size_t n = 0;
    while (pa_stream_readable_size(s) > 0) {
        if (pa_stream_peek(s, &data, &n) < 0 || n == 0) break;
        const std::size_t frames = n / sizeof(float);
        // No data with a size is a hole: skipped, the clock moves on.
        if (data) each(std::span<const float>(static_cast<const float*>(data), frames), host);
        if (host) host += frames * 1000000000ull / rate;
        pa_stream_drop(s);
    }
}

struct SinkFacts {
    bool found = false;
    std::string monitor;
    std::uint32_t index = PA_INVALID_INDEX;
    pa_usec_t latency = 0;
};

void readSink(const pa_sink_info* i, SinkFacts& out) {
    out.found = true;
    out.monitor = i->monitor_source_name ? i->monitor_source_name : "";
    out.index = i->index;
    out.latency = i->latency;
}

}  // namespace

std::string captureStatusText(int status) { return pa_strerror(status); }

struct CaptureUnit::Impl {
    pulse::PulseConnection* connection = nullptr;
    CaptureInputCallback onInput;
    std::function<void(int)> onOverrun;
    std::function<void(int)> onFailure;
    bool started = false;
    bool failed = false;
    std::uint32_t rate = 48000;
    std::uint32_t maxFrames = 4096;
    pa_stream* stream = nullptr;
    bool closing = false;
    // Voice processing: what the output plays, recorded alongside the microphone.
    pa_stream* reference = nullptr;
    std::uint32_t referenceSink = PA_INVALID_INDEX;
    std::unique_ptr<EchoCanceller> canceller;
    pa_time_event* latencyTimer = nullptr;
    pa_operation* latencyQuery = nullptr;

    void deliver(std::span<const float> samples, std::uint64_t host) {
        for (std::size_t off = 0; off < samples.size(); off += maxFrames) {
            const std::size_t count = std::min<std::size_t>(maxFrames, samples.size() - off);
            const std::uint64_t t = host ? host + off * 1000000000ull / rate : 0;
            onInput(samples.subspan(off, count), t);
        }
    }

    static void onRead(pa_stream* s, std::size_t, void* ud) {
        auto* self = static_cast<Impl*>(ud);
        if (self->closing) return;
        readAll(s, self->rate, [self](std::span<const float> piece, std::uint64_t host) {
            if (self->canceller) self->canceller->addCapture(piece, host);
            else self->deliver(piece, host);
        });
    }

    static void onReadReference(pa_stream* s, std::size_t, void* ud) {
        auto* self = static_cast<Impl*>(ud);
        if (self->closing || !self->canceller) return;
        readAll(s, self->rate, [self](std::span<const float> piece, std::uint64_t host) {
            self->canceller->addReference(piece, host);
        });
    }

    // The output's own buffering changes with its clients: keep the playback latency current.
    static void onLatencyTimer(pa_mainloop_api* api, pa_time_event* e, const struct timeval*, void* ud) {
        auto* self = static_cast<Impl*>(ud);
        if (self->closing) return;
        pa_context* ctx = self->connection->context();
        if (!self->latencyQuery && self->referenceSink != PA_INVALID_INDEX) {
            self->latencyQuery = pa_context_get_sink_info_by_index(
                ctx, self->referenceSink,
                [](pa_context*, const pa_sink_info* i, int eol, void* data) {
                    auto* me = static_cast<Impl*>(data);
                    if (eol != 0) {
                        if (me->latencyQuery) pa_operation_unref(me->latencyQuery);
                        me->latencyQuery = nullptr;
                        return;
                    }
                    if (i && me->canceller) me->canceller->setPlaybackLatency(static_cast<std::uint64_t>(i->latency) * 1000u);
                },
                self);
        }
        pa_context_rttime_restart(ctx, e, pa_rtclock_now() + kLatencyRefreshUsec);
        (void)api;
    }

    static void onOverflow(pa_stream*, void* ud) {
        auto* self = static_cast<Impl*>(ud);
        if (!self->closing && self->onOverrun) self->onOverrun(PA_ERR_TOOLARGE);
    }

    static void onState(pa_stream* st, void* ud) {
        auto* self = static_cast<Impl*>(ud);
        const auto state = pa_stream_get_state(st);
        if (self->closing || !self->started || self->failed) return;
        if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
            self->failed = true;
            if (self->onFailure) self->onFailure(pa_context_errno(pa_stream_get_context(st)));
        }
    }
};

namespace {

// A corked mono float record stream on `source`, ready; null (with the server's error) otherwise.
pa_stream* openRecord(pulse::PulseConnection& c, const char* name, const std::string& source, std::uint32_t rate,
                      pa_stream_request_cb_t onRead, void* ud, int& error) {
    pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, rate, 1};
    pa_stream* s = pa_stream_new(c.context(), name, &spec, nullptr);
    if (!s) {
        error = pa_context_errno(c.context());
        return nullptr;
    }
    pa_stream_set_read_callback(s, onRead, ud);
    pa_buffer_attr attr;
    std::memset(&attr, 0xff, sizeof attr);
    attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(10 * PA_USEC_PER_MSEC, &spec));
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE |
                                                      PA_STREAM_START_CORKED | PA_STREAM_AUTO_TIMING_UPDATE |
                                                      PA_STREAM_INTERPOLATE_TIMING);
    bool ok = pa_stream_connect_record(s, source.c_str(), &attr, flags) == 0;
    if (ok) {
        c.waitLocked([s] {
            auto st = pa_stream_get_state(s);
            return st == PA_STREAM_READY || st == PA_STREAM_FAILED || st == PA_STREAM_TERMINATED;
        });
        ok = pa_stream_get_state(s) == PA_STREAM_READY;
    }
    if (!ok) {
        error = c.context() ? pa_context_errno(c.context()) : PA_ERR_CONNECTIONREFUSED;
        pa_stream_set_read_callback(s, nullptr, nullptr);
        pa_stream_disconnect(s);
        pa_stream_unref(s);
        return nullptr;
    }
    return s;
}

}  // namespace

CaptureUnit::CaptureUnit(PulseAudioHost& host, CaptureUnitConfig config, CaptureInputCallback onInput)
    : connection_(host.connection()), config_(std::move(config)), impl_(std::make_unique<Impl>()) {
    using Stage = CaptureUnitError::Stage;
    auto& c = *connection_;
    impl_->connection = &c;
    impl_->onInput = std::move(onInput);
    impl_->onOverrun = config_.onOverrun;
    impl_->onFailure = config_.onFailure;
    impl_->rate = config_.sampleRate;
    impl_->maxFrames = config_.maxFramesPerSlice ? config_.maxFramesPerSlice : 4096;
    Locked lock(c);
    auto errnoNow = [&] { return c.context() ? pa_context_errno(c.context()) : PA_ERR_CONNECTIONREFUSED; };
    if (!c.connected()) throw CaptureUnitError(Stage::Instantiate, "", errnoNow(), c.lastError());
    if (config_.inputUid.empty()) throw CaptureUnitError(Stage::Property, "select microphone", PA_ERR_INVALID, "no input");
    sourceUid_ = config_.inputUid;

    pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, config_.sampleRate, 1};
    if (!pa_sample_spec_valid(&spec)) {
        throw CaptureUnitError(Stage::Property, "set capture format", PA_ERR_INVALID, "bad format");
    }

    if (config_.echoReferenceUid) {
        if (config_.echoReferenceUid->empty()) {
            throw CaptureUnitError(Stage::Property, "select output device", PA_ERR_INVALID, "no output");
        }
        SinkFacts sink;
        pulse::forEachInfo<pa_sink_info>(
            c,
            [&](pa_context* context, pa_sink_info_cb_t cb, void* userdata) {
                return pa_context_get_sink_info_by_name(context, config_.echoReferenceUid->c_str(), cb, userdata);
            },
            [&](const pa_sink_info& i) { readSink(&i, sink); });
        if (!sink.found || sink.monitor.empty()) {
            throw CaptureUnitError(Stage::Property, "select output device", PA_ERR_NOENTITY,
                                   "output '" + *config_.echoReferenceUid + "' not found");
        }
        impl_->canceller = std::make_unique<EchoCanceller>(
            config_.sampleRate, [impl = impl_.get()](std::span<const float> frame, std::uint64_t host) {
                impl->deliver(frame, host);
            });
        impl_->canceller->setPlaybackLatency(static_cast<std::uint64_t>(sink.latency) * 1000u);
        impl_->referenceSink = sink.index;
        int error = 0;
        impl_->reference = openRecord(c, "Echo reference", sink.monitor, config_.sampleRate, &Impl::onReadReference,
                                      impl_.get(), error);
        if (!impl_->reference) {
            release();
            throw CaptureUnitError(Stage::Property, "select output device", error, "cannot record the output");
        }
        // Without the reference the canceller would go on with silence: its loss is the unit's.
        pa_stream_set_state_callback(impl_->reference, &Impl::onState, impl_.get());
    }

    int error = 0;
    impl_->stream = openRecord(c, "Microphone", sourceUid_, config_.sampleRate, &Impl::onRead, impl_.get(), error);
    if (!impl_->stream) {
        release();
        throw CaptureUnitError(Stage::Property, "select microphone", error, "cannot open the input");
    }
    pa_stream_set_overflow_callback(impl_->stream, &Impl::onOverflow, impl_.get());
    pa_stream_set_state_callback(impl_->stream, &Impl::onState, impl_.get());
    if (impl_->canceller) {
        impl_->latencyTimer =
            pa_context_rttime_new(c.context(), pa_rtclock_now() + kLatencyRefreshUsec, &Impl::onLatencyTimer, impl_.get());
    }
}

void CaptureUnit::release() {
    // Lock held by the caller.
    auto& c = *connection_;
    impl_->closing = true;
    for (pa_stream** s : {&impl_->stream, &impl_->reference}) {
        if (!*s) continue;
        pa_stream_set_read_callback(*s, nullptr, nullptr);
        pa_stream_set_overflow_callback(*s, nullptr, nullptr);
        pa_stream_set_state_callback(*s, nullptr, nullptr);
        pa_stream_disconnect(*s);
        pa_stream_unref(*s);
        *s = nullptr;
    }
    if (impl_->latencyTimer) {
        pa_threaded_mainloop_get_api(c.mainloop())->time_free(impl_->latencyTimer);
        impl_->latencyTimer = nullptr;
    }
    if (impl_->latencyQuery) {
        pa_operation_cancel(impl_->latencyQuery);
        pa_operation_unref(impl_->latencyQuery);
        impl_->latencyQuery = nullptr;
    }
}

CaptureUnit::~CaptureUnit() {
    Locked lock(*connection_);
    release();
}

void CaptureUnit::start() {
    auto& c = *connection_;
    Locked lock(c);
    const auto fail = [&] {
        return CaptureUnitError(CaptureUnitError::Stage::Start, "",
                                c.context() ? pa_context_errno(c.context()) : PA_ERR_CONNECTIONREFUSED,
                                "cannot start the input");
    };
    auto uncork = [&](pa_stream* s) {
        if (!s || pa_stream_get_state(s) != PA_STREAM_READY) return false;
        int result = -1;
        auto cb = [](pa_stream*, int success, void* ud) { *static_cast<int*>(ud) = success ? 1 : 0; };
        return c.finish(pa_stream_cork(s, 0, cb, &result)) && result == 1;
    };
    // The reference first, so the canceller hears the output before the first microphone frame.
    if (impl_->canceller && !uncork(impl_->reference)) throw fail();
    if (!uncork(impl_->stream)) throw fail();
    impl_->started = true;
}

}  // namespace coreaudio
