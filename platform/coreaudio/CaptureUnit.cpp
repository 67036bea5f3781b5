#include "coreaudio/CaptureUnit.hpp"

#include "coreaudio/HostClock.hpp"
#include "coreaudio/PulseAudioHost.hpp"
#include "coreaudio/PulseConnection.hpp"

#include <pulse/pulseaudio.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <vector>
#include <cstring>
#include <unistd.h>

namespace coreaudio {

using pulse::Locked;

namespace {
std::atomic<unsigned> unitSerial{0};

constexpr const char* kCancellerPrefix = "tavro_vp_";

// A canceller left behind by a capture that was killed outlives it on the server; remove those whose
// process is gone. Lock held.
void sweepStaleCancellers(pulse::PulseConnection& c) {
    struct Modules {
        std::vector<std::pair<std::uint32_t, pid_t>> found;
    } st;
    c.finish(pa_context_get_module_info_list(
        c.context(),
        [](pa_context*, const pa_module_info* i, int eol, void* ud) {
            if (eol != 0 || !i || !i->name || !i->argument) return;
            if (std::strcmp(i->name, "module-echo-cancel") != 0) return;
            const std::string arg = i->argument;
            const std::string key = std::string("source_name=\"") + kCancellerPrefix;
            const auto at = arg.find(key);
            if (at == std::string::npos) return;
            const long pid = std::strtol(arg.c_str() + at + key.size(), nullptr, 10);
            if (pid > 0) static_cast<Modules*>(ud)->found.emplace_back(i->index, static_cast<pid_t>(pid));
        },
        &st));
    for (const auto& [index, pid] : st.found) {
        if (pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
        c.finish(pa_context_unload_module(c.context(), index, nullptr, nullptr));
    }
}

// Module arguments are quoted; a name that would break out of the quotes is refused.
bool quotable(const std::string& s) { return s.find_first_of("\"'\\") == std::string::npos && !s.empty(); }
}  // namespace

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
    std::uint32_t module = PA_INVALID_INDEX;
    bool closing = false;

    static void onRead(pa_stream* s, std::size_t, void* ud) {
        auto* self = static_cast<Impl*>(ud);
        if (self->closing) return;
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
            if (data) {
                const float* p = static_cast<const float*>(data);
                for (std::size_t off = 0; off < frames; off += self->maxFrames) {
                    const std::size_t count = std::min<std::size_t>(self->maxFrames, frames - off);
                    const std::uint64_t t = host ? host + off * 1000000000ull / self->rate : 0;
                    self->onInput(std::span<const float>(p + off, count), t);
                }
            }
            if (host) host += frames * 1000000000ull / self->rate;
            pa_stream_drop(s);
        }
    }
};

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
    if (!quotable(config_.inputUid)) throw CaptureUnitError(Stage::Property, "select microphone", PA_ERR_INVALID, "bad input name");
    sourceUid_ = config_.inputUid;

    if (config_.echoReferenceUid) {
        if (!quotable(*config_.echoReferenceUid)) {
            throw CaptureUnitError(Stage::Property, "select output device", PA_ERR_INVALID, "bad output name");
        }
        sweepStaleCancellers(c);
        const std::string name = kCancellerPrefix + std::to_string(::getpid()) + "_" + std::to_string(++unitSerial);
        const std::string args = "source_master=\"" + config_.inputUid + "\" sink_master=\"" + *config_.echoReferenceUid +
                                 "\" source_name=\"" + name + "\" sink_name=\"" + name + "_ref\" rate=" +
                                 std::to_string(config_.sampleRate) +
                                 " channels=1 aec_method=webrtc aec_args=\"analog_gain_control=0 digital_gain_control=0\"";
        struct Load {
            std::uint32_t index = PA_INVALID_INDEX;
        } load;
        const bool done = c.finish(pa_context_load_module(
            c.context(), "module-echo-cancel", args.c_str(),
            [](pa_context*, std::uint32_t idx, void* ud) { static_cast<Load*>(ud)->index = idx; }, &load));
        if (!done || load.index == PA_INVALID_INDEX) {
            throw CaptureUnitError(Stage::Initialize, "", errnoNow(), "the echo canceller could not be loaded");
        }
        impl_->module = load.index;
        sourceUid_ = name;
    }

    pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, config_.sampleRate, 1};
    if (!pa_sample_spec_valid(&spec)) {
        release();
        throw CaptureUnitError(Stage::Property, "set capture format", PA_ERR_INVALID, "bad format");
    }
    impl_->stream = pa_stream_new(c.context(), "Microphone", &spec, nullptr);
    if (!impl_->stream) {
        const int e = errnoNow();
        release();
        throw CaptureUnitError(Stage::Instantiate, "", e, "cannot create stream");
    }
    pa_stream_set_read_callback(impl_->stream, &Impl::onRead, impl_.get());
    pa_stream_set_overflow_callback(
        impl_->stream,
        [](pa_stream*, void* ud) {
            auto* self = static_cast<Impl*>(ud);
            if (!self->closing && self->onOverrun) self->onOverrun(PA_ERR_TOOLARGE);
        },
        impl_.get());
    pa_stream_set_state_callback(
        impl_->stream,
        [](pa_stream* st, void* ud) {
            auto* self = static_cast<Impl*>(ud);
            const auto state = pa_stream_get_state(st);
            if (self->closing || !self->started || self->failed) return;
            if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
                self->failed = true;
                if (self->onFailure) self->onFailure(pa_context_errno(pa_stream_get_context(st)));
            }
        },
        impl_.get());
    pa_buffer_attr attr;
    std::memset(&attr, 0xff, sizeof attr);
    attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(10 * PA_USEC_PER_MSEC, &spec));
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE |
                                                      PA_STREAM_START_CORKED | PA_STREAM_AUTO_TIMING_UPDATE |
                                                      PA_STREAM_INTERPOLATE_TIMING);
    if (pa_stream_connect_record(impl_->stream, sourceUid_.c_str(), &attr, flags) < 0) {
        const int e = errnoNow();
        release();
        throw CaptureUnitError(Stage::Property, "select microphone", e, "cannot connect the input");
    }
    c.waitLocked([this] {
        auto s = pa_stream_get_state(impl_->stream);
        return s == PA_STREAM_READY || s == PA_STREAM_FAILED || s == PA_STREAM_TERMINATED;
    });
    if (pa_stream_get_state(impl_->stream) != PA_STREAM_READY) {
        const int e = errnoNow();
        release();
        throw CaptureUnitError(Stage::Property, "select microphone", e, "cannot open the input");
    }
}

void CaptureUnit::release() {
    // Lock held by the caller.
    auto& c = *connection_;
    impl_->closing = true;
    if (impl_->stream) {
        pa_stream_set_read_callback(impl_->stream, nullptr, nullptr);
        pa_stream_set_overflow_callback(impl_->stream, nullptr, nullptr);
        pa_stream_set_state_callback(impl_->stream, nullptr, nullptr);
        pa_stream_disconnect(impl_->stream);
        pa_stream_unref(impl_->stream);
        impl_->stream = nullptr;
    }
    if (impl_->module != PA_INVALID_INDEX && c.connected()) {
        c.finish(pa_context_unload_module(c.context(), impl_->module, nullptr, nullptr));
    }
    impl_->module = PA_INVALID_INDEX;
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
    if (!impl_->stream || pa_stream_get_state(impl_->stream) != PA_STREAM_READY) throw fail();
    int result = -1;
    auto cb = [](pa_stream*, int success, void* ud) { *static_cast<int*>(ud) = success ? 1 : 0; };
    if (!c.finish(pa_stream_cork(impl_->stream, 0, cb, &result)) || result != 1) throw fail();
    impl_->started = true;
}

}  // namespace coreaudio
