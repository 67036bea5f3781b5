#include "diarization/online/SpeakerCountConstraints.hpp"

#include <algorithm>
#include <string>

#include "runtime/AppLogger.hpp"

namespace vocalith {

SpeakerCountConstraints SpeakerCountConstraints::resolve(std::int64_t n, std::optional<std::int64_t> numSpeakers,
                                                         std::optional<std::int64_t> minSpeakers,
                                                         std::optional<std::int64_t> maxSpeakers) {
    static const AppLogger logger("SpeakerCountConstraints");
    std::int64_t lower, upper;
    if (numSpeakers) {
        lower = upper = *numSpeakers;
    } else {
        lower = minSpeakers.value_or(1);
        upper = maxSpeakers.value_or(n);
    }
    const std::int64_t lowerClamped = std::min(lower, n), upperClamped = std::min(upper, n);
    std::int64_t min = std::max<std::int64_t>(lowerClamped, 1), max = std::max<std::int64_t>(upperClamped, 1);
    if (lowerClamped > max) {
        logger.warning("minSpeakers (" + std::to_string(min) + ") > maxSpeakers (" + std::to_string(max) +
                       "); clamping minSpeakers to " + std::to_string(max));
        min = max;
    }
    SpeakerCountConstraints out;
    if (min == max) out.numSpeakers = min;
    out.minSpeakers = min;
    out.maxSpeakers = max;
    logger.debug("Resolved constraints: numSpeakers=" + (out.numSpeakers ? std::to_string(*out.numSpeakers) : "nil") +
                 ", min=" + std::to_string(min) + ", max=" + std::to_string(max));
    return out;
}

}  // namespace vocalith
