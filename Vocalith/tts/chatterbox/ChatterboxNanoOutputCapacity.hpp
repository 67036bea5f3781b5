#pragma once
// The one size choice of the Chatterbox Nano engine: which flow and vocoder models load, and how
// many speech tokens one request may produce.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "models/RawValue.hpp"

namespace vocalith {

enum class ChatterboxNanoOutputCapacity : std::uint8_t { standard, extended };

template <>
struct RawValues<ChatterboxNanoOutputCapacity> {
    static constexpr std::array<std::pair<ChatterboxNanoOutputCapacity, std::string_view>, 2> table{{
        {ChatterboxNanoOutputCapacity::standard, "standard"},
        {ChatterboxNanoOutputCapacity::extended, "extended"},
    }};
};

// Length of the flow model's token input: 500 or 1000.
constexpr std::int64_t flowTokenBucket(ChatterboxNanoOutputCapacity capacity) {
    return capacity == ChatterboxNanoOutputCapacity::extended ? 1000 : 500;
}

// Flow output and vocoder input length, two mel frames per token: 1000 or 2000.
constexpr std::int64_t melFrameBucket(ChatterboxNanoOutputCapacity capacity) {
    return 2 * flowTokenBucket(capacity);
}

// Samples per harmonic of the vocoder's noise input, 480 per mel frame: 480,000 or 960,000.
constexpr std::int64_t vocoderNoiseLength(ChatterboxNanoOutputCapacity capacity) {
    return 480 * melFrameBucket(capacity);
}

// Most speech tokens one request may generate: the voice prompt, the speech and the three trailing
// silence tokens must all fit in the flow token bucket.
std::int64_t generationBudget(ChatterboxNanoOutputCapacity capacity, std::int64_t promptTokens);

}  // namespace vocalith
