#pragma once
// Plans the sliding windows of the streaming unified recognizer: left context, one chunk of new
// frames and look-ahead frames, which the next window decodes.
#include <cstdint>
#include <optional>

#include "streaming/UnifiedConfig.hpp"

namespace vocalith {

struct UnifiedStreamingWindower {
    struct Plan {
        std::int64_t startSample = 0;
        std::int64_t endSample = 0;
        std::int64_t startFrame = 0;
        std::int64_t trailingContextFrames = 0;
        bool operator==(const Plan&) const = default;
    };

    UnifiedConfig config;
    std::int64_t consumedSamples = 0;
    std::int64_t decodedFrames = 0;
    bool finalFlushEmitted = false;

    std::optional<Plan> nextWindow(std::int64_t totalSamples, bool isFinal);
};

}  // namespace vocalith
