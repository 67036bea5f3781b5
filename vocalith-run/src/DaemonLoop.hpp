#pragma once
// The long-running mode: load and warm the models named on the command line, announce readiness,
// then serve the command frame stream on stdin, one frame at a time in arrival order, until the
// input ends or "quit" is answered.
#include "CommandEnvelope.hpp"
#include "VocalithRun.hpp"

namespace vocalith_run {

struct DaemonServices {
    EouRecognizerFactory makeEouRecognizer;
    VadLoader loadVad = defaultVadLoader();
    NemotronModelLoader loadNemotron = defaultNemotronLoader();
};

// Returns when the input ends at a frame boundary or after a quit; throws while the batch model is
// obtained, and a CLIError when the command stream breaks (a bad frame or a failed read).
void runDaemon(const DaemonOptions& options, const DaemonServices& services, int inputFd = 0);

}  // namespace vocalith_run
