#pragma once
// The model's scores checked strictly, with the softmax recomputed over the live options.
#include <vector>

namespace vocalith {

struct OptiselOutput {
    // `logits` and `rawProbabilities` hold all 32 slots. Throws OptiselError.invalidOutput.
    OptiselOutput(const std::vector<float>& logits, const std::vector<float>& rawProbabilities, int optionCount);

    int selectedIndex = 0;
    std::vector<float> logits;
    std::vector<float> probabilities;
    std::vector<float> rawProbabilities;
};

}  // namespace vocalith
