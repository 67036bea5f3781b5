#include "coreaudio/AudioProcesses.hpp"

#include "coreaudio/PulseAudioHost.hpp"
#include "coreaudio/PulseConnection.hpp"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cstdlib>
#include <set>

namespace coreaudio {

namespace {

std::optional<pid_t> pidOf(pa_proplist* p) {
    const char* s = pa_proplist_gets(p, PA_PROP_APPLICATION_PROCESS_ID);
    if (!s) return std::nullopt;
    char* end = nullptr;
    const long v = std::strtol(s, &end, 10);
    if (end == s || *end != '\0' || v <= 0) return std::nullopt;
    return static_cast<pid_t>(v);
}

struct Collect {
    std::vector<AudioProcess> out;
    std::set<std::uint32_t> monitors;
    bool failed = false;

    AudioProcess& entry(pid_t pid) {
        auto it = std::find_if(out.begin(), out.end(), [&](const AudioProcess& p) { return p.pid == pid; });
        if (it != out.end()) return *it;
        out.push_back(AudioProcess{pid, false, false});
        return out.back();
    }
};

}  // namespace

std::vector<AudioProcess> audioProcesses(PulseAudioHost& host) {
    auto& c = *host.connection();
    Collect st;
    pulse::Locked lock(c);
    if (!c.connected()) throw AudioError(AudioError::Kind::ServerUnavailable, c.lastError());
    bool ok = c.finish(pa_context_get_source_info_list(
        c.context(),
        [](pa_context*, const pa_source_info* i, int eol, void* ud) {
            auto* s = static_cast<Collect*>(ud);
            if (eol < 0) s->failed = true;
            if (eol == 0 && i && i->monitor_of_sink != PA_INVALID_INDEX) s->monitors.insert(i->index);
        },
        &st));
    ok = ok && c.finish(pa_context_get_source_output_info_list(
                   c.context(),
                   [](pa_context*, const pa_source_output_info* i, int eol, void* ud) {
                       auto* s = static_cast<Collect*>(ud);
                       if (eol < 0) s->failed = true;
                       if (eol != 0 || !i) return;
                       auto pid = pidOf(i->proplist);
                       if (!pid) return;
                       auto& e = s->entry(*pid);
                       if (!i->corked && !s->monitors.count(i->source)) e.runningInput = true;
                   },
                   &st));
    ok = ok && c.finish(pa_context_get_sink_input_info_list(
                   c.context(),
                   [](pa_context*, const pa_sink_input_info* i, int eol, void* ud) {
                       auto* s = static_cast<Collect*>(ud);
                       if (eol < 0) s->failed = true;
                       if (eol != 0 || !i) return;
                       auto pid = pidOf(i->proplist);
                       if (!pid) return;
                       auto& e = s->entry(*pid);
                       if (!i->corked) e.runningOutput = true;
                   },
                   &st));
    if (!ok || st.failed) throw AudioError(AudioError::Kind::Operation, "cannot list audio clients: " + c.lastError());
    return st.out;
}

int lastErrorCode(PulseAudioHost& host) {
    auto& c = *host.connection();
    pulse::Locked lock(c);
    return c.context() ? pa_context_errno(c.context()) : PA_ERR_CONNECTIONREFUSED;
}

}  // namespace coreaudio
