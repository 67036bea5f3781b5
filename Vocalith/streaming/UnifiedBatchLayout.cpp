#include "streaming/UnifiedBatchLayout.hpp"

#include <algorithm>

namespace vocalith {

std::int64_t UnifiedBatchLayout::windowSamples() const {
    return config.frameSamples * (15 * config.sampleRate / config.frameSamples);
}

std::int64_t UnifiedBatchLayout::overlapSamples() const {
    return config.frameSamples * (std::min(windowSamples() / 2, 2 * config.sampleRate) / config.frameSamples);
}

std::vector<std::int64_t> UnifiedBatchLayout::chunkStarts(std::int64_t totalSamples) const {
    std::vector<std::int64_t> starts;
    if (totalSamples < 1) return starts;
    starts.push_back(0);
    const auto step = stepSamples();
    if (step <= 0 || step >= totalSamples) return starts;
    for (std::int64_t k = 1;; ++k) {
        const auto start = k * step;
        if (start >= totalSamples) break;
        // A window lying wholly inside the previous one's overlap would add nothing.
        if (start + overlapSamples() < totalSamples) starts.push_back(start);
    }
    return starts;
}

}  // namespace vocalith
