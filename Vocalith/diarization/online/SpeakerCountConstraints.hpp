#pragma once
// Requested speaker counts (an exact count, or bounds) resolved against the embeddings at hand.
#include <cstdint>
#include <optional>

namespace vocalith {

struct SpeakerCountConstraints {
    std::optional<std::int64_t> numSpeakers;  // present exactly when the bounds meet
    std::int64_t minSpeakers = 1;
    std::int64_t maxSpeakers = 1;

    // Bounds clamped to [1, numEmbeddings]; bounds that cross lower the minimum, with a warning.
    static SpeakerCountConstraints resolve(std::int64_t numEmbeddings, std::optional<std::int64_t> numSpeakers,
                                           std::optional<std::int64_t> minSpeakers,
                                           std::optional<std::int64_t> maxSpeakers);
};

}  // namespace vocalith
