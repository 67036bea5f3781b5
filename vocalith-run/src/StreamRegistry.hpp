#pragma once
// The live end-of-utterance streams by stream id.
#include "SessionRegistry.hpp"
#include "StreamSession.hpp"

namespace vocalith_run {

using StreamRegistry = SessionRegistry<StreamSession>;

}  // namespace vocalith_run
