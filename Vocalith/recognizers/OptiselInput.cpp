#include "recognizers/OptiselInput.hpp"

#include <algorithm>

#include "recognizers/OptiselError.hpp"

namespace vocalith {

OptiselInput::OptiselInput(const std::string& context, const std::vector<std::string>& options) {
    if (context.empty()) throw OptiselError::emptyContext();
    const auto count = static_cast<int>(options.size());
    if (count < minimumOptions || count > maximumOptions) throw OptiselError::invalidOptionCount(count);
    // Cut by bytes: a character may be split, as the model was trained.
    const std::size_t n = std::min<std::size_t>(context.size(), contextByteLimit);
    for (std::size_t k = 0; k < n; ++k) contextIds[k] = static_cast<unsigned char>(context[k]) + 1;
    contextWasTruncated = context.size() > contextByteLimit;
    for (int i = 0; i < count; ++i) {
        const std::string& option = options[static_cast<std::size_t>(i)];
        if (option.empty()) throw OptiselError::emptyOption(i);
        if (option.size() > optionByteLimit) truncatedOptionIndices.push_back(i);
        const std::size_t m = std::min<std::size_t>(option.size(), optionByteLimit);
        for (std::size_t k = 0; k < m; ++k)
            optionIds[static_cast<std::size_t>(i) * optionByteLimit + k] = static_cast<unsigned char>(option[k]) + 1;
        optionMask[static_cast<std::size_t>(i)] = 1;
    }
}

}  // namespace vocalith
