#pragma once
// What the option scorer chose, with every score and what had to be cut to fit.
#include <string>
#include <vector>

namespace vocalith {

struct OptiselResult {
    int selectedIndex = 0;
    std::string selectedOption;
    std::vector<float> probabilities;
    std::vector<float> rawProbabilities;
    std::vector<float> logits;
    bool contextWasTruncated = false;
    std::vector<int> truncatedOptionIndices;
};

}  // namespace vocalith
