#include "coreaudio/AudioProcesses.hpp"

#include "coreaudio/PulseAudioHost.hpp"
#include "coreaudio/PulseConnection.hpp"
#include "coreaudio/PulseQuery.hpp"

#include <algorithm>
#include <cstdlib>
#include <set>

namespace coreaudio {

namespace {

struct Collect {
    std::vector<AudioProcess> out;
    std::set<std::uint32_t> monitors;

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
    bool ok = pulse::forEachInfo<pa_source_info>(c, pa_context_get_source_info_list, [&](const pa_source_info& i) {
        if (i.monitor_of_sink != PA_INVALID_INDEX) st.monitors.insert(i.index);
    });
    ok = ok && pulse::forEachInfo<pa_source_output_info>(
                   c, pa_context_get_source_output_info_list, [&](const pa_source_output_info& i) {
                       const auto pid = pulse::processIdOf(i.proplist);
                       if (!pid) return;
                       auto& e = st.entry(*pid);
                       if (!i.corked && !st.monitors.count(i.source)) e.runningInput = true;
                   });
    ok = ok && pulse::forEachInfo<pa_sink_input_info>(
                   c, pa_context_get_sink_input_info_list, [&](const pa_sink_input_info& i) {
                       const auto pid = pulse::processIdOf(i.proplist);
                       if (!pid) return;
                       auto& e = st.entry(*pid);
                       if (!i.corked) e.runningOutput = true;
                   });
    if (!ok) throw AudioError(AudioError::Kind::Operation, "cannot list audio clients: " + c.lastError());
    return st.out;
}

int lastErrorCode(PulseAudioHost& host) {
    auto& c = *host.connection();
    pulse::Locked lock(c);
    return c.context() ? pa_context_errno(c.context()) : PA_ERR_CONNECTIONREFUSED;
}

}  // namespace coreaudio
