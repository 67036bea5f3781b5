#include "tts/chatterbox/ChatterboxNanoOutputCapacity.hpp"

#include <limits>

namespace vocalith {

std::int64_t generationBudget(ChatterboxNanoOutputCapacity capacity, std::int64_t promptTokens) {
    constexpr std::int64_t silenceTokens = 3;
    const std::int64_t room = flowTokenBucket(capacity) - silenceTokens;
    if (promptTokens >= room) return 0;
    std::int64_t budget = 0;
    // Only an absurdly negative prompt count can overflow; it saturates instead.
    if (__builtin_sub_overflow(room, promptTokens, &budget)) return std::numeric_limits<std::int64_t>::max();
    return budget;
}

}  // namespace vocalith
