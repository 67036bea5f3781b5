#pragma once

namespace whospoke {

// The whole program: parses the command line, loads the models and runs one diarization or the
// daemon. Returns the process's exit status.
int run(int argc, const char* const* argv);

}  // namespace whospoke
