// Ends a client's recording on a PulseAudio server, as a mixer application does.
#include "KillRecording.hpp"

#include <pulse/pulseaudio.h>

namespace loopgrab::test {

bool killRecording(const std::string& serverAddress, std::uint32_t index) {
    pa_mainloop* loop = pa_mainloop_new();
    pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "loopgrab-tests");
    bool ok = false;
    if (pa_context_connect(context, serverAddress.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        for (int i = 0; i < 5000; ++i) {
            const auto s = pa_context_get_state(context);
            if (s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s)) break;
            pa_mainloop_iterate(loop, 1, nullptr);
        }
        if (pa_context_get_state(context) == PA_CONTEXT_READY) {
            int success = 0;
            pa_operation* op = pa_context_kill_source_output(
                context, index, [](pa_context*, int s, void* ud) { *static_cast<int*>(ud) = s; }, &success);
            for (int i = 0; op && i < 5000 && pa_operation_get_state(op) == PA_OPERATION_RUNNING; ++i) {
                pa_mainloop_iterate(loop, 1, nullptr);
            }
            if (op) pa_operation_unref(op);
            ok = success != 0;
        }
        pa_context_disconnect(context);
    }
    pa_context_unref(context);
    pa_mainloop_free(loop);
    return ok;
}

}  // namespace loopgrab::test
