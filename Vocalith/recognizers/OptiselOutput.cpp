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
    const auto finite = [](float value) { return std::isfinite(value); };
    if (!std::all_of(allLogits.begin(), allLogits.end(), finite) ||
        !std::all_of(allProbabilities.begin(), allProbabilities.end(), finite))
        throw OptiselError::invalidOutput("Model outputs contain a nonfinite value");
    if (!std::all_of(allProbabilities.begin(), allProbabilities.end(), [](float probability) { return probability >= 0.0f && probability <= 1.0f; }))
        throw OptiselError::invalidOutput("Probabilities must be between zero and one");
    if (std::any_of(allProbabilities.begin() + optionCount, allProbabilities.end(), [](float probability) { return probability != 0.0f; }))
        throw OptiselError::invalidOutput("Padded options received probability mass");
    logits.assign(allLogits.begin(), allLogits.begin() + optionCount);
    const double maxLogit = *std::max_element(logits.begin(), logits.end());
    std::vector<double> exps;
    double sum = 0;
    for (float logit : logits) {
        exps.push_back(std::exp(static_cast<double>(logit) - maxLogit));
        sum += exps.back();
    }
    for (double value : exps) probabilities.push_back(static_cast<float>(value / sum));
    selectedIndex = static_cast<int>(std::max_element(probabilities.begin(), probabilities.end()) - probabilities.begin());
    rawProbabilities.assign(allProbabilities.begin(), allProbabilities.begin() + optionCount);
}

}  // namespace vocalith
