#pragma once
// Pieces the two word-level G2P decoders share.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace platform::coreml {
class MLMultiArray;
}

namespace vocalith::G2PDecoding {

// The arg-max over the scores at [0, position, v] of logits [1, S, V]: the running best starts
// at minus infinity with id 0 and moves only on a strictly greater score, so ties keep the lower
// id and NaN never wins. None when the array (read through the checked reader) is not
// [>=1, >position, V], holds integers, V is 0 or exceeds 32 bits, or the row holds
// plus infinity or no number.
std::optional<std::int32_t> argmaxAt(const std::shared_ptr<platform::coreml::MLMultiArray>& logits,
                                     std::int64_t position);

// The values as an int32 array of shape [1, N].
std::shared_ptr<platform::coreml::MLMultiArray> int32Row(const std::vector<std::int32_t>& values);

// Whether the environment variable CI is present (any value, even empty).
bool inContinuousIntegration();

}  // namespace vocalith::G2PDecoding
