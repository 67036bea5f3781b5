#pragma once
// Greedy decoding of CTC-style logits: the index of the largest logit in each frame.
#include <vector>

namespace platform::coreml {
class MLMultiArray;
}

namespace vocalith {

struct LogitsArgmax {
    // `logits` has at least three dimensions: [batch, frames, vocabulary, ...]; frame f starts at
    // element f * strides[1]. Ties go to the lower index. Throws std::invalid_argument for fewer
    // than three dimensions and std::out_of_range for a negative frame count or one beyond the
    // array's frames.
    static std::vector<int> argmaxPerFrame(const platform::coreml::MLMultiArray& logits, int frames);
};

}  // namespace vocalith
