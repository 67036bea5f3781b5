#include "diarization/ModelOutputCheck.hpp"

#include <algorithm>
#include <cmath>

#include "coreml/ModelOutput.hpp"

namespace vocalith {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayPtr;
using platform::coreml::ModelOutput;
using platform::coreml::ModelOutputError;

namespace {

// Borrowed for the call: the caller holds the array.
MLMultiArrayPtr borrowedOutput(const MLMultiArray& array) {
    return MLMultiArrayPtr(MLMultiArrayPtr{}, const_cast<MLMultiArray*>(&array));
}

}  // namespace

std::optional<std::string> ModelOutputCheck::problem(const MLMultiArray& array, std::int64_t minCount,
                                                     const std::string& what) {
    try {
        const ModelOutput out(borrowedOutput(array), what, what);
        const auto values = out.values<float>();
        if (values.count() < minCount)
            return what + " holds " + std::to_string(values.count()) + " values, expected at least " +
                   std::to_string(minCount);
        for (std::int64_t i = 0; i < minCount; ++i) {
            if (!std::isfinite(values.flat(i))) return what + " holds a value that is not finite at element " + std::to_string(i);
        }
    } catch (const ModelOutputError&) {
        return what + " has element type " + std::string(platform::coreml::dataTypeName(array.dataType())) +
               ", expected floating point";
    }
    return std::nullopt;
}

std::vector<float> ModelOutputCheck::floats(const MLMultiArray& array, std::int64_t count) {
    const auto values = ModelOutput(borrowedOutput(array), "model", "output").values<float>();
    return values.range(0, std::clamp<std::int64_t>(count, 0, values.count()));
}

}  // namespace vocalith
