#pragma once
// One voice ready for prefill: either a cache snapshot (built-in voices) or conditioning frames
// of 1024 values each (cloned voices).
#include <cstdint>
#include <optional>
#include <vector>

#include "tts/pockettts/PocketTtsVoiceCacheSnapshot.hpp"

namespace vocalith {

struct PocketTtsVoiceData {
    std::vector<float> audioPrompt;
    std::int64_t promptLength = 0;
    std::optional<PocketTtsVoiceCacheSnapshot> cacheSnapshot;
};

}  // namespace vocalith
