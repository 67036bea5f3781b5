#pragma once
// Model outputs read as integers: out-of-range or NaN values must not become undefined behaviour.
#include <cstdint>
#include <limits>
#include <string>

#include "asr/ASRError.hpp"
#include "coreml/ModelOutput.hpp"

namespace vocalith {

// The one value of a model output that counts or indexes (a token id, a duration bin, a length):
// a single element, finite, whole and in [0, max], or ASRError.processingFailed naming it. Read
// where it lies; with names made once nothing is allocated, so a decode step can call it.
inline int modelInteger(const platform::coreml::ModelOutput& out, std::int64_t max) {
    try {
        if (out.array().count() != 1) throw out.refusal("a single value");
        return static_cast<int>(out.checkedCount(out.number(), max, out.output()));
    } catch (const platform::coreml::ModelOutputError& e) {
        throw ASRError::processingFailed(e.what());
    }
}

inline int modelInteger(const platform::coreml::MLMultiArrayPtr& array, const platform::coreml::OutputName& name,
                        std::int64_t max = std::numeric_limits<std::int32_t>::max()) {
    try {
        return modelInteger(platform::coreml::ModelOutput(array, name), max);
    } catch (const platform::coreml::ModelOutputError& e) {
        throw ASRError::processingFailed(e.what());
    }
}

// The same for an array the caller holds, borrowed: a decode step's read touches no reference count.
inline int modelInteger(const platform::coreml::MLMultiArray& array, const platform::coreml::OutputName& name,
                        std::int64_t max = std::numeric_limits<std::int32_t>::max()) {
    return modelInteger(platform::coreml::ModelOutput(array, name), max);
}

inline int modelInteger(const platform::coreml::MLMultiArrayPtr& array, const std::string& model, const std::string& name,
                        std::int64_t max = std::numeric_limits<std::int32_t>::max()) {
    return modelInteger(array, platform::coreml::OutputName(model, name), max);
}

}  // namespace vocalith
