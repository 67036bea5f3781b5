#pragma once
// One introspection query of the PulseAudio server, for the files of this layer that already speak
// the server's C interface.
#include <pulse/pulseaudio.h>
#include <sys/types.h>

#include <cstdlib>
#include <optional>

#include "coreaudio/PulseConnection.hpp"

namespace coreaudio::pulse {

// With the lock held: starts the query with `start(context, callback, userdata)` (a list query's
// function itself, or a lambda that names the object) and hands every record to `take`. False when
// the server reported an error or the query did not finish.
template <typename Info, typename Start, typename Take>
bool forEachInfo(PulseConnection& c, Start start, Take take) {
    struct State {
        Take* take;
        bool failed = false;
    } state{&take};
    auto callback = [](pa_context*, const Info* info, int eol, void* userdata) {
        auto* s = static_cast<State*>(userdata);
        if (eol < 0) s->failed = true;
        if (eol == 0 && info) (*s->take)(*info);
    };
    return c.finish(start(c.context(), +callback, &state)) && !state.failed;
}

// The client's own process id from its properties, where it states a valid one.
inline std::optional<pid_t> processIdOf(const pa_proplist* properties) {
    const char* s = pa_proplist_gets(properties, PA_PROP_APPLICATION_PROCESS_ID);
    if (!s) return std::nullopt;
    char* end = nullptr;
    const long v = std::strtol(s, &end, 10);
    if (end == s || *end != '\0' || v <= 0) return std::nullopt;
    return static_cast<pid_t>(v);
}

}  // namespace coreaudio::pulse
