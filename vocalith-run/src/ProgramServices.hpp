#pragma once
// The real long-running pieces that the entry hands to the daemon and stream modes.
#include "VocalithRun.hpp"

namespace vocalith_run {

ProgramServices productionServices();

}  // namespace vocalith_run
