#pragma once
// Greedy decoding of CTC-style logits: the index of the largest logit in each frame.
#include <vector>

namespace platform::coreml {
class MLMultiArray;
}

namespace vocalith {

struct LogitsArgmax {
    // `logits` is [1, frames, vocabulary] of float values, strides honoured. Ties go to the lower
    // index. Throws std::invalid_argument for fewer than three dimensions, std::out_of_range for a
    // negative frame count or one beyond the array's frames, and platform::coreml::ModelOutputError
    // for any other shape, integer elements or values that are not finite.
    static std::vector<int> argmaxPerFrame(const platform::coreml::MLMultiArray& logits, int frames);
};

}  // namespace vocalith
