#pragma once
// The processes that use audio right now, as the server's clients declare them: a process runs input
// while one of its recordings from a microphone-like input is not paused, and runs output while one of
// its playbacks is not paused. Recordings of an output's monitor are not input.
#include <sys/types.h>
#include <vector>

namespace coreaudio {

class PulseAudioHost;

struct AudioProcess {
    pid_t pid = 0;
    bool runningInput = false;
    bool runningOutput = false;
};

// One entry per process id, in order of first appearance. Throws AudioError.
std::vector<AudioProcess> audioProcesses(PulseAudioHost& host);

// The server's most recent error code for this connection (0 when none), for diagnostics.
int lastErrorCode(PulseAudioHost& host);

}  // namespace coreaudio
