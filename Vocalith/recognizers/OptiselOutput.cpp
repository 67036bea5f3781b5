#include "recognizers/OptiselOutput.hpp"

#include <algorithm>
#include <cmath>

#include "recognizers/OptiselError.hpp"
#include "recognizers/OptiselInput.hpp"

namespace vocalith {

OptiselOutput::OptiselOutput(const std::vector<float>& allLogits, const std::vector<float>& allProbabilities,
                             int optionCount) {
    constexpr int slots = OptiselInput::maximumOptions;
    if (optionCount < OptiselInput::minimumOptions || optionCount > slots || allLogits.size() != slots ||
        allProbabilities.size() != slots)
        throw OptiselError::invalidOutput("Unexpected output size");
    const auto finite = [](float v) { return std::isfinite(v); };
    if (!std::all_of(allLogits.begin(), allLogits.end(), finite) ||
        !std::all_of(allProbabilities.begin(), allProbabilities.end(), finite))
        throw OptiselError::invalidOutput("Model outputs contain a nonfinite value");
    if (!std::all_of(allProbabilities.begin(), allProbabilities.end(), [](float p) { return p >= 0.0f && p <= 1.0f; }))
        throw OptiselError::invalidOutput("Probabilities must be between zero and one");
    if (std::any_of(allProbabilities.begin() + optionCount, allProbabilities.end(), [](float p) { return p != 0.0f; }))
        throw OptiselError::invalidOutput("Padded options received probability mass");
    logits.assign(allLogits.begin(), allLogits.begin() + optionCount);
    const double m = *std::max_element(logits.begin(), logits.end());
    std::vector<double> e;
    double sum = 0;
    for (float x : logits) {
        e.push_back(std::exp(static_cast<double>(x) - m));
        sum += e.back();
    }
    for (double v : e) probabilities.push_back(static_cast<float>(v / sum));
    selectedIndex = static_cast<int>(std::max_element(probabilities.begin(), probabilities.end()) - probabilities.begin());
    rawProbabilities.assign(allProbabilities.begin(), allProbabilities.begin() + optionCount);
}

}  // namespace vocalith
