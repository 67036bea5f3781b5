#include "tts/textfront/G2PDecoding.hpp"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "coreml/MLMultiArray.hpp"

namespace vocalith::G2PDecoding {

std::optional<std::int32_t> argmaxAt(const platform::coreml::MLMultiArray& logits, std::int64_t position) {
    const auto& shape = logits.shape();
    if (shape.size() != 3 || shape[0] < 1 || position < 0 || shape[1] <= position) return std::nullopt;
    const std::int64_t vocabulary = shape[2];
    if (vocabulary > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
    float best = -std::numeric_limits<float>::infinity();
    std::int32_t bestId = 0;
    std::int64_t index[3] = {0, position, 0};
    for (std::int64_t v = 0; v < vocabulary; ++v) {
        index[2] = v;
        const auto score = static_cast<float>(logits.value(std::span<const std::int64_t>(index, 3)));
        if (score > best) {
            best = score;
            bestId = static_cast<std::int32_t>(v);
        }
    }
    return bestId;
}

std::shared_ptr<platform::coreml::MLMultiArray> int32Row(const std::vector<std::int32_t>& values) {
    using platform::coreml::MLMultiArray;
    auto array = MLMultiArray::make({1, static_cast<std::int64_t>(values.size())},
                                    platform::coreml::MLMultiArrayDataType::int32);
    std::copy(values.begin(), values.end(), array->data<std::int32_t>());
    return array;
}

bool inContinuousIntegration() { return std::getenv("CI") != nullptr; }

}  // namespace vocalith::G2PDecoding
