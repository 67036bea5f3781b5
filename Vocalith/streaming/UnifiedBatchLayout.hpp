#pragma once
// Window geometry of the unified offline recognizer: ~15 s windows, in whole encoder frames,
// overlapping by 2 s.
#include <cstdint>
#include <vector>

#include "streaming/UnifiedConfig.hpp"

namespace vocalith {

struct UnifiedBatchLayout {
    UnifiedConfig config;

    std::int64_t windowSamples() const;
    std::int64_t overlapSamples() const;
    std::int64_t stepSamples() const { return windowSamples() - overlapSamples(); }
    // Start of every window over a buffer; each covers [start, min(total, start + window)).
    std::vector<std::int64_t> chunkStarts(std::int64_t totalSamples) const;
};

}  // namespace vocalith
