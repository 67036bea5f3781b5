#include "streaming/UnifiedStreamingWindower.hpp"

#include <algorithm>

namespace vocalith {

std::optional<UnifiedStreamingWindower::Plan> UnifiedStreamingWindower::nextWindow(std::int64_t totalSamples,
                                                                                   bool isFinal) {
    if (finalFlushEmitted) return std::nullopt;
    auto targetEnd = consumedSamples + config.chunkSamples();
    if (consumedSamples == 0) targetEnd += config.rightSamples();

    std::int64_t end = 0;
    bool finalWindow = false;
    if (targetEnd > totalSamples) {
        if (!isFinal) return std::nullopt;
        // Final: the rest of the audio, or (all consumed) the look-ahead frames the last window left.
        if (consumedSamples < totalSamples || (consumedSamples == totalSamples && totalSamples > 0)) {
            end = totalSamples;
            finalWindow = true;
        } else {
            return std::nullopt;
        }
    } else {
        end = targetEnd;
        finalWindow = isFinal && targetEnd == totalSamples;
    }

    const auto fs = config.frameSamples;
    auto start = std::max<std::int64_t>(0, end - config.windowSamples());
    start = (start + fs - 1) / fs * fs;
    consumedSamples = end;
    if (finalWindow) finalFlushEmitted = true;
    return Plan{start, end, start / fs, finalWindow ? 0 : config.rightFrames};
}

}  // namespace vocalith
