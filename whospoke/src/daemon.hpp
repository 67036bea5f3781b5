#pragma once
#include "engine_state.hpp"

namespace whospoke {

// Serves JSON-lines requests from `inputFd` until "shutdown" or the end of input. Throws ChainError
// when reading the input fails.
void run_daemon(EngineState& state, float defaultThreshold, int inputFd = 0);

}  // namespace whospoke
