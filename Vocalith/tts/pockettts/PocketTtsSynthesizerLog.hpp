#pragma once
// The one logger of the synthesizer's operations.
#include "runtime/AppLogger.hpp"

namespace vocalith::PocketTtsSynthesizer {

inline const AppLogger& synthesizerLogger() {
    static const AppLogger instance("PocketTtsSynthesizer");
    return instance;
}

}  // namespace vocalith::PocketTtsSynthesizer
