#pragma once
// The diarization stages' points-of-interest intervals, on the subsystem "com.vocalith.diarization".
#include "oslog/Signposter.hpp"

namespace vocalith {

inline const platform::oslog::Signposter& diarizationSignposter() {
    static const platform::oslog::Signposter signposter("com.vocalith.diarization",
                                                        platform::oslog::Signposter::pointsOfInterest);
    return signposter;
}

}  // namespace vocalith
